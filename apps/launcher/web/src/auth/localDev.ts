// Sessions of local-development mode, made without the sign-in service.
import type { AuthSession } from "./session";

export function normaliseEmail(email: string): string {
  return email.trim().toLowerCase();
}

/** "uid_" and the e-mail with every UTF-16 code unit other than a-z and 0-9 made "_". */
export function localUid(normalisedEmail: string): string {
  let out = "uid_";
  for (let i = 0; i < normalisedEmail.length; i++) {
    const c = normalisedEmail[i];
    out += (c >= "a" && c <= "z") || (c >= "0" && c <= "9") ? c : "_";
  }
  return out;
}

/** The text before the first "@", or the whole text when there is none. */
export function localPart(email: string): string {
  const at = email.indexOf("@");
  return at < 0 ? email : email.slice(0, at);
}

export function localDevSession(email: string, displayName: string): AuthSession {
  const normalised = normaliseEmail(email);
  const uid = localUid(normalised);
  return {
    uid,
    email: normalised,
    displayName,
    idToken: `dev:${uid}:${normalised}:${encodeURIComponent(displayName)}`,
    mode: "local_dev",
  };
}
