/**
 * Makes a file input show `file`, or no file. What a file input shows is its
 * own selection, which the page does not otherwise control: a field mounted
 * again (after switching screens) starts empty, and emptying the form's value
 * leaves the old choice on display. Setting the selection to the form's value
 * keeps the two the same.
 */
export function showChosenFile(input: HTMLInputElement, file: File | null): void {
  const shown = input.files;
  if (file === null) {
    if (shown !== null && shown.length > 0) input.value = "";
    return;
  }
  if (shown !== null && shown.length === 1 && shown[0] === file) return;
  // A selection can only be made from a DataTransfer's list of files.
  if (typeof DataTransfer !== "function") return;
  const transfer = new DataTransfer();
  transfer.items.add(file);
  input.files = transfer.files;
}
