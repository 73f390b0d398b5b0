// ensureFreshIdToken, the sign-in operations and sign-out against a mocked
// sign-in client, with a configured project.
import { beforeEach, describe, expect, it, vi } from "vitest";

const client = vi.hoisted(() => ({
  auth: { currentUser: null as null | { getIdToken: (force?: boolean) => Promise<string> }, authStateReady: async () => undefined },
  signIn: vi.fn(),
  signUp: vi.fn(),
  popup: vi.fn(),
  updateProfile: vi.fn(),
  signOut: vi.fn(),
  // The popup helper: started by default; a test may make it load its
  // script the way the client does, with no time limit.
  helperStart: vi.fn(async (): Promise<unknown> => ({})),
}));

vi.mock("../src/config/settings", () => ({
  backendBaseUrl: "https://api.quorvel.app",
  authSettings: { apiKey: "k", authDomain: "quorvel.test", projectId: "quorvel-test", appId: "1:2:web:3" },
  authEmulatorUrl: "",
  googleFallbackEmail: "player@quorvel.app",
  demoAccount: { email: "demo@quorvel.app", displayName: "Mira Ellison", password: "quiet-ink-moon" },
}));
vi.mock("firebase/app", () => ({ initializeApp: vi.fn(() => ({})) }));
vi.mock("firebase/auth", () => ({
  initializeAuth: vi.fn(() => client.auth),
  indexedDBLocalPersistence: "indexedDB",
  browserLocalPersistence: "local",
  browserSessionPersistence: "session",
  browserPopupRedirectResolver: "popup-helper",
  connectAuthEmulator: vi.fn(),
  signInWithEmailAndPassword: client.signIn,
  createUserWithEmailAndPassword: client.signUp,
  signInWithPopup: client.popup,
  updateProfile: client.updateProfile,
  signOut: client.signOut,
  GoogleAuthProvider: class {},
}));
vi.mock("@firebase/auth/internal", () => ({
  _getInstance: (kind: string) => (kind === "popup-helper" ? { _initialize: client.helperStart } : null),
}));

const { ensureFreshIdToken, prepareGoogleSignIn, signInWithEmail, signInWithGoogle, signOutUser, signUpWithEmail, sessionExpiredText } =
  await import("../src/auth/signIn");
const { initializeAuth } = await import("firebase/auth");
const { helperScriptAddress, helperScriptBoundMs } = await import("../src/auth/googlePopup");
const { loadAuthSession, storeAuthSession } = await import("../src/auth/session");
import type { AuthSession } from "../src/auth/session";

const b64url = (text: string) => btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const tokenExpiringIn = (seconds: number) => `h.${b64url(JSON.stringify({ exp: Math.floor(Date.now() / 1000) + seconds }))}.s`;
const sessionWith = (idToken: string): AuthSession => ({ uid: "u1", email: "a@b.c", displayName: "Ann", idToken, mode: "firebase" });

function user(fields: Partial<{ uid: string; email: string | null; displayName: string | null }>, token = "fresh-token") {
  return { uid: "u1", email: null, displayName: null, ...fields, getIdToken: vi.fn(async () => token) };
}

beforeEach(() => {
  client.auth.currentUser = null;
});

// First: the client is created once per page, and nothing before has made it.
describe("prepareGoogleSignIn", () => {
  it("creates the sign-in client before any sign-in, once, and starts the popup helper beside it", () => {
    expect(initializeAuth).not.toHaveBeenCalled();
    prepareGoogleSignIn();
    prepareGoogleSignIn();
    expect(initializeAuth).toHaveBeenCalledTimes(1);
    // The client itself has no helper, so none of its own operations waits on one.
    expect(vi.mocked(initializeAuth).mock.calls[0][1]).toEqual({ persistence: ["indexedDB", "local", "session"] });
    expect(client.helperStart).toHaveBeenCalledWith(client.auth);
  });
});

describe("ensureFreshIdToken", () => {
  it("forces a renewal within 120 seconds of expiry and stores the new token", async () => {
    const old = tokenExpiringIn(100);
    const current = user({}, "renewed");
    client.auth.currentUser = current;
    storeAuthSession(sessionWith(old));
    expect(await ensureFreshIdToken(sessionWith(old))).toBe("renewed");
    expect(current.getIdToken).toHaveBeenCalledWith(true);
    expect(loadAuthSession()?.idToken).toBe("renewed");
  });

  it("does not force a renewal further from expiry, and writes nothing when the token is unchanged", async () => {
    const token = tokenExpiringIn(300);
    const current = user({}, token);
    client.auth.currentUser = current;
    expect(await ensureFreshIdToken(sessionWith(token))).toBe(token);
    expect(current.getIdToken).toHaveBeenCalledWith(false);
    expect(loadAuthSession()).toBeNull();
  });

  it("without a current user, fails and removes the session once the token has expired", async () => {
    storeAuthSession(sessionWith(tokenExpiringIn(-1)));
    await expect(ensureFreshIdToken(sessionWith(tokenExpiringIn(-1)))).rejects.toThrow(sessionExpiredText);
    expect(loadAuthSession()).toBeNull();
    // An unreadable token (such as a local-development one) never counts as expired.
    expect(await ensureFreshIdToken(sessionWith("dev:uid_x:x@y.z:X"))).toBe("dev:uid_x:x@y.z:X");
  });

  it("does not write a session back after a sign-out that happened while it renewed", async () => {
    let release!: (token: string) => void;
    client.auth.currentUser = { getIdToken: () => new Promise<string>((r) => (release = r)) };
    storeAuthSession(sessionWith("old"));
    const pending = ensureFreshIdToken(sessionWith("old"));
    await new Promise((r) => setTimeout(r, 0));
    client.signOut.mockResolvedValueOnce(undefined);
    await signOutUser();
    release("late-token");
    expect(await pending).toBe("late-token");
    expect(loadAuthSession()).toBeNull();
  });
});

describe("sign-in with a project", () => {
  it("falls back to the typed e-mail and its local part when the service reports none", async () => {
    client.signIn.mockResolvedValueOnce({ user: user({ uid: "u9" }, "t9") });
    expect(await signInWithEmail("Ann@B.c", "pw")).toEqual({ uid: "u9", email: "Ann@B.c", displayName: "Ann", idToken: "t9", mode: "firebase" });
  });

  it("sets the trimmed name on a new account and takes a forced token", async () => {
    const created = user({ email: "new@b.c" });
    client.signUp.mockResolvedValueOnce({ user: created });
    const session = await signUpWithEmail("new@b.c", "pw", "  Nia  ");
    expect(client.updateProfile).toHaveBeenCalledWith(created, { displayName: "Nia" });
    expect(created.getIdToken).toHaveBeenCalledWith(true);
    expect(session.displayName).toBe("Nia");
    expect(loadAuthSession()).toEqual(session);
  });

  it("names a Google account without name or e-mail by the fixed defaults", async () => {
    client.popup.mockResolvedValueOnce({ user: user({}) });
    expect(await signInWithGoogle()).toMatchObject({ email: "player@quorvel.app", displayName: "Quorvel Patron", mode: "firebase" });
  });

  it("hands Google sign-in the popup helper, started before the popup opens", async () => {
    client.popup.mockResolvedValueOnce({ user: user({ email: "g@b.c" }) });
    await signInWithGoogle();
    expect(client.helperStart.mock.invocationCallOrder[0]).toBeLessThan(client.popup.mock.invocationCallOrder[0]);
    expect(client.popup).toHaveBeenCalledWith(client.auth, expect.anything(), "popup-helper");
  });

  it("ends Google sign-in with the client's failure when the helper's script does not arrive in time, and loads it anew next time", async () => {
    // As the client does it: the script's failure fails the start, which may then be tried again.
    let pending: Promise<unknown> | null = null;
    let loads = 0;
    client.helperStart.mockImplementation(() => {
      if (pending) return pending;
      pending = new Promise((_, reject) => {
        const script = document.createElement("script");
        script.src = `${helperScriptAddress}?onload=ready${++loads}`;
        script.onerror = () => reject(new Error("Firebase: Error (auth/internal-error)."));
        document.head.append(script);
      });
      pending.catch(() => (pending = null));
      return pending;
    });
    client.popup.mockClear();
    vi.useFakeTimers();
    try {
      prepareGoogleSignIn();
      const attempt = signInWithGoogle();
      const outcome = attempt.then(() => "signed in", (error: Error) => error.message);
      await vi.advanceTimersByTimeAsync(helperScriptBoundMs - 1);
      expect(document.querySelectorAll("script").length).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toBe("Firebase: Error (auth/internal-error).");
      expect(client.popup).not.toHaveBeenCalled();
      expect(document.querySelectorAll("script").length).toBe(0);

      const again = signInWithGoogle().catch((error: Error) => error.message);
      expect(loads).toBe(2);
      await vi.advanceTimersByTimeAsync(helperScriptBoundMs);
      expect(await again).toBe("Firebase: Error (auth/internal-error).");
    } finally {
      vi.useRealTimers();
      client.helperStart.mockReset();
    }
  });

  it("keeps the stored session when the client's sign-out fails", async () => {
    client.signIn.mockResolvedValueOnce({ user: user({ email: "a@b.c" }) });
    await signInWithEmail("a@b.c", "pw");
    client.signOut.mockRejectedValueOnce(new Error("Firebase: Error (auth/network-request-failed)."));
    await expect(signOutUser()).rejects.toThrow("auth/network-request-failed");
    expect(loadAuthSession()).not.toBeNull();
  });
});
