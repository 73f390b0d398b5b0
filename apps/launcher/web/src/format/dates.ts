// Times from the backend and the native side, in the web view's locale. A
// text that is not a date is shown as it came.

export function localDateTime(text: string): string {
  if (text === "") return "—";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}

export function localDate(text: string | null): string {
  if (text === null || text === "") return "—";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString();
}
