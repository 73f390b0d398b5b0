// The signed-in user as the page keeps it, in one local-storage entry.
import { isObject } from "../validation/shape";

export interface AuthSession {
  uid: string;
  email: string;
  displayName: string;
  idToken: string;
  mode: "firebase" | "local_dev";
}

export const authSessionKey = "quorvel_auth_session_v1";

/** The stored session, or null when there is none or it cannot be read. */
export function loadAuthSession(): AuthSession | null {
  let value: unknown;
  try {
    const text = window.localStorage.getItem(authSessionKey);
    if (text === null) return null;
    value = JSON.parse(text);
  } catch {
    return null;
  }
  // Anything but a record with the four texts would break the shell later.
  if (!isObject(value)) return null;
  const { uid, email, displayName, idToken, mode } = value;
  if (typeof uid !== "string" || typeof email !== "string" || typeof displayName !== "string" || typeof idToken !== "string") {
    return null;
  }
  return { uid, email, displayName, idToken, mode: mode === "local_dev" ? "local_dev" : "firebase" };
}

/** Writes the session as compact JSON (keys in a fixed order), or removes it for null. */
export function storeAuthSession(session: AuthSession | null): void {
  if (session === null) {
    window.localStorage.removeItem(authSessionKey);
    return;
  }
  const { uid, email, displayName, idToken, mode } = session;
  window.localStorage.setItem(authSessionKey, JSON.stringify({ uid, email, displayName, idToken, mode }));
}
