import { describe, expect, it } from "vitest";
import { loadAuthSession, authSessionKey, storeAuthSession } from "../src/auth/session";
import { existingAuthClient } from "../src/auth/client";
import { ensureFreshIdToken, prepareGoogleSignIn, signInWithEmail, signInWithGoogle, signOutUser, signUpWithEmail } from "../src/auth/signIn";
import { isIdTokenExpiring } from "../src/auth/tokenExpiry";

const now = 1_800_000_000_000;
const b64url = (text: string) => btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const jwt = (claims: unknown) => `${b64url('{"alg":"RS256"}')}.${b64url(JSON.stringify(claims))}.sig`;

describe("isIdTokenExpiring", () => {
  it.each([
    [jwt({ exp: now / 1000 + 120 }), 120, true],
    [jwt({ exp: now / 1000 + 121 }), 120, false],
    [jwt({ exp: now / 1000 }), 0, true],
    [jwt({ exp: now / 1000 + 1 }), 0, false],
    [jwt({ exp: now / 1000 + 30 }), undefined, true],
    [jwt({ exp: String(now / 1000) }), 120, false],
    [jwt(null), 120, false],
    [jwt({}), 120, false],
    ["a.b", 120, false],
    [`${jwt({ exp: 1 })}.extra`, 120, false],
    ["a.%%%.c", 120, false],
    [`a.${b64url("not json")}.c`, 120, false],
    ["dev:uid_a:a@b.c:Ann", 120, false],
  ])("%s with margin %s: %s", (token, margin, expected) => {
    expect(isIdTokenExpiring(token, margin, now)).toBe(expected);
  });

  it("reads base64url middles that need padding and carry - and _", () => {
    // "ÿ" and "?" make the base64 text contain '/' and '+' in their url-safe forms.
    const token = jwt({ exp: now / 1000 - 5, n: "ÿÿ???" });
    expect(token.split(".")[1]).toMatch(/[-_]/);
    expect(isIdTokenExpiring(token, 0, now)).toBe(true);
  });
});

describe("stored session", () => {
  it("round-trips as compact JSON with keys in a fixed order", () => {
    storeAuthSession({ mode: "local_dev", idToken: "t", displayName: "Ann", email: "a@b.c", uid: "uid_a" });
    expect(window.localStorage.getItem(authSessionKey)).toBe('{"uid":"uid_a","email":"a@b.c","displayName":"Ann","idToken":"t","mode":"local_dev"}');
    expect(loadAuthSession()).toEqual({ uid: "uid_a", email: "a@b.c", displayName: "Ann", idToken: "t", mode: "local_dev" });
    storeAuthSession(null);
    expect(window.localStorage.getItem(authSessionKey)).toBeNull();
  });

  it.each(["{not json", "null", "42", '["uid"]', '{"uid":"u","email":"e","displayName":"n"}', '{"uid":1,"email":"e","displayName":"n","idToken":"t"}'])(
    "reads %s as no session",
    (text) => {
      window.localStorage.setItem(authSessionKey, text);
      expect(loadAuthSession()).toBeNull();
    },
  );
});

describe("local-development sign-in", () => {
  it("starts no sign-in client for the sign-in card", () => {
    prepareGoogleSignIn();
    expect(existingAuthClient()).toBeNull();
  });

  it("trims and lower-cases the e-mail and builds uid and token from it", async () => {
    const session = await signInWithEmail("  Ann.Lee@Example.COM ", "ignored");
    expect(session).toEqual({
      uid: "uid_ann_lee_example_com",
      email: "ann.lee@example.com",
      displayName: "ann.lee",
      idToken: "dev:uid_ann_lee_example_com:ann.lee@example.com:ann.lee",
      mode: "local_dev",
    });
    expect(loadAuthSession()).toEqual(session);
  });

  it("encodes the display name in the token and replaces every other code unit in the uid", async () => {
    const session = await signUpWithEmail("zoë+🙂@x.io", "pw", "  Zoë Ray ");
    // ë, +, the two halves of the emoji and @ each become "_".
    expect(session.uid).toBe(`uid_zo${"_".repeat(5)}x_io`);
    expect(session.displayName).toBe("Zoë Ray");
    expect(session.idToken).toBe(`dev:${session.uid}:zoë+🙂@x.io:Zo%C3%AB%20Ray`);
  });

  it("names an e-mail without a local part 'Quorvel Reader' on sign-in, but leaves it empty on sign-up", async () => {
    expect((await signInWithEmail("@host.test", "x")).displayName).toBe("Quorvel Reader");
    expect((await signUpWithEmail("@host.test", "x", "   ")).displayName).toBe("");
  });

  it("signs Google in as the demo account without a popup, and sign-out only removes the entry", async () => {
    const session = await signInWithGoogle();
    expect(session).toMatchObject({ email: "demo@quorvel.app", displayName: "Mira Ellison", mode: "local_dev" });
    expect(await ensureFreshIdToken(session)).toBe(session.idToken);
    await signOutUser();
    expect(loadAuthSession()).toBeNull();
  });
});
