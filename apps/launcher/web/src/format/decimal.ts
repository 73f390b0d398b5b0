/** `value` with exactly one decimal, an exact half rounded up. */
export function oneDecimal(value: number): string {
  return (Math.round(value * 10) / 10).toFixed(1);
}
