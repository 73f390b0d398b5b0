import { backendBaseUrl } from "../config/settings";
import { isObject } from "../validation/shape";

export interface BackendRequestOptions {
  method?: string;
  /** JSON text of the request body. */
  body?: string;
  headers?: Record<string, string>;
}

/** The first non-empty text among `keys` of an error body. */
export function errorTextFrom(body: unknown, keys: readonly string[]): string | null {
  if (!isObject(body)) return null;
  for (const key of keys) {
    const value = body[key];
    if (typeof value === "string" && value !== "") return value;
  }
  return null;
}

/**
 * The one function for JSON exchanges with the backend. Every request carries
 * the JSON content type and the bearer token; the answer is read as JSON
 * whatever its status (a body that is not JSON fails with the web view's own
 * error), and an error status fails with the body's message, reason or error.
 */
export async function backendRequest(path: string, idToken: string, options: BackendRequestOptions = {}): Promise<unknown> {
  const headers = new Headers({ "Content-Type": "application/json", Authorization: `Bearer ${idToken}` });
  for (const [name, value] of Object.entries(options.headers ?? {})) headers.set(name, value);
  const response = await fetch(backendBaseUrl + path, {
    method: options.method ?? "GET",
    headers,
    body: options.body,
  });
  const body: unknown = await response.json();
  if (!response.ok) {
    throw new Error(errorTextFrom(body, ["message", "reason", "error"]) ?? `Request failed (${response.status})`);
  }
  return body;
}

/** backendRequest with a record as compact JSON body (keys in the record's order). */
export function sendJson(path: string, idToken: string, method: string, record: object): Promise<unknown> {
  return backendRequest(path, idToken, { method, body: JSON.stringify(record) });
}
