// The application's root. Its routes and pages mount here; until they exist it renders nothing, so
// mounting only clears the page shell's loading placeholder.
export function App() {
  return null;
}
