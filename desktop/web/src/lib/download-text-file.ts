// Offers a text as a plain-text file ("text/plain") for saving under the given name: a temporary
// object address on a hidden link that is clicked and removed; the address is released once the
// click has been handled (on the next task, so the browser has taken the file).
export function downloadTextFile(name: string, text: string): void {
  const address = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  const link = document.createElement("a");
  link.href = address;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), 0);
}
