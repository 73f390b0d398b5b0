import { oneDecimal } from "./decimal";

const units = ["B", "KB", "MB", "GB", "TB"] as const;

/** A byte count as a short size: "0 B", "1023 B", "2 KB", "1.5 GB". */
export function formatBytes(size: number): string {
  if (!(size > 0)) return "0 B";
  let value = size;
  let unit = 0;
  // The unit is chosen before rounding, so 1,048,575 bytes read "1024 KB".
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const figure = unit <= 1 ? String(Math.round(value)) : oneDecimal(value);
  return `${figure} ${units[unit]}`;
}
