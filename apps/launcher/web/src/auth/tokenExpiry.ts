/**
 * True when the ID token's expiry lies at most `marginSeconds` ahead of now.
 * A token that cannot be read (not three parts, not base64url JSON, no
 * numeric `exp`) never counts as expiring.
 */
export function isIdTokenExpiring(token: string, marginSeconds = 60, nowMs: number = Date.now()): boolean {
  try {
    const parts = token.split(".");
    if (parts.length !== 3) return false;
    let middle = parts[1].replace(/-/g, "+").replace(/_/g, "/");
    while (middle.length % 4 !== 0) middle += "=";
    const claims: unknown = JSON.parse(atob(middle));
    const exp = typeof claims === "object" && claims !== null ? (claims as { exp?: unknown }).exp : undefined;
    if (typeof exp !== "number") return false;
    return exp <= Math.floor(nowMs / 1000) + marginSeconds;
  } catch {
    return false;
  }
}
