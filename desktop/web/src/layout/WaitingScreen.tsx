// What the window shows inside the shell until the control API first answers.
export function WaitingScreen() {
  return (
    <div className="flex min-h-screen items-center justify-center bg-gray-50">
      <div className="flex flex-col items-center gap-4">
        <div className="size-12 animate-spin rounded-full border-4 border-blue-200 border-t-blue-600" />
        <p className="text-gray-600">Starting Corvane service...</p>
      </div>
    </div>
  );
}
