import { isObject } from "../validation/shape";

/** The text shown for a failure: an error's message, else the failed value as text (IPC commands fail with plain texts). */
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (isObject(failure) && typeof failure.message === "string") return failure.message;
  return String(failure);
}
