// Signing in, creating an account, Google sign-in, sign-out and the fresh
// token that each backend operation takes at its start.
import { createUserWithEmailAndPassword, signInWithEmailAndPassword, signOut, updateProfile, type User } from "firebase/auth";
import { demoAccount, googleFallbackEmail } from "../config/settings";
import { existingAuthClient, getAuthClient, isAuthConfigured } from "./client";
import { signInWithGooglePopup, startGoogleHelper } from "./googlePopup";
import { localDevSession, localPart, normaliseEmail } from "./localDev";
import { storeAuthSession, type AuthSession } from "./session";
import { isIdTokenExpiring } from "./tokenExpiry";

export const sessionExpiredText = "Your session expired. Please sign in again.";

// Bumped whenever the stored session is replaced or removed as a whole, so a
// token renewal that was under way at that moment does not write the old
// session back (after a sign-out it would sign the user in again at the next
// start).
let sessionEpoch = 0;

function replaceStoredSession(session: AuthSession | null): void {
  sessionEpoch += 1;
  storeAuthSession(session);
}

/** The ID token for one operation, renewed by the client when it is about to expire. */
export async function ensureFreshIdToken(session: AuthSession): Promise<string> {
  if (!isAuthConfigured()) return session.idToken;
  const epoch = sessionEpoch;
  const auth = getAuthClient();
  if (typeof auth.authStateReady === "function") await auth.authStateReady();
  const user = auth.currentUser;
  if (user) {
    const token = await user.getIdToken(isIdTokenExpiring(session.idToken, 120));
    if (token !== session.idToken && epoch === sessionEpoch) storeAuthSession({ ...session, idToken: token });
    return token;
  }
  if (isIdTokenExpiring(session.idToken, 0)) {
    if (epoch === sessionEpoch) replaceStoredSession(null);
    throw new Error(sessionExpiredText);
  }
  return session.idToken;
}

function firebaseSession(user: User, idToken: string, email: string, displayName: string): AuthSession {
  return { uid: user.uid, email: user.email || email, displayName: user.displayName || displayName, idToken, mode: "firebase" };
}

export async function signInWithEmail(email: string, password: string): Promise<AuthSession> {
  let session: AuthSession;
  if (isAuthConfigured()) {
    const { user } = await signInWithEmailAndPassword(getAuthClient(), email, password);
    session = firebaseSession(user, await user.getIdToken(false), email, localPart(email));
  } else {
    session = localDevSession(email, localPart(normaliseEmail(email)) || "Quorvel Reader");
  }
  replaceStoredSession(session);
  return session;
}

export async function signUpWithEmail(email: string, password: string, name: string): Promise<AuthSession> {
  const trimmedName = name.trim();
  let session: AuthSession;
  if (isAuthConfigured()) {
    const { user } = await createUserWithEmailAndPassword(getAuthClient(), email, password);
    if (trimmedName !== "") await updateProfile(user, { displayName: trimmedName });
    const idToken = await user.getIdToken(true);
    session = { ...firebaseSession(user, idToken, email, ""), displayName: trimmedName || localPart(email) };
  } else {
    session = localDevSession(email, trimmedName || localPart(normaliseEmail(email)));
  }
  replaceStoredSession(session);
  return session;
}

/**
 * Starts the sign-in client and its popup helper while the sign-in card
 * shows, before "Continue with Google" is chosen. WebKit lets a page open a
 * window only while the click that asked for it is being handled, and a
 * helper started by that click opens the popup only after its frame has
 * answered by message, which no longer counts as the click
 * ("auth/popup-blocked"); a helper started ahead has its frame ready and
 * opens the popup within the click. A start that fails is tried again by the
 * click. Nothing in local development.
 */
export function prepareGoogleSignIn(): void {
  if (isAuthConfigured()) startGoogleHelper(getAuthClient()).catch(() => undefined);
}

export async function signInWithGoogle(): Promise<AuthSession> {
  if (!isAuthConfigured()) return signUpWithEmail(demoAccount.email, demoAccount.password, demoAccount.displayName);
  const { user } = await signInWithGooglePopup(getAuthClient());
  const session: AuthSession = {
    uid: user.uid,
    email: user.email || googleFallbackEmail,
    displayName: user.displayName || "Quorvel Patron",
    idToken: await user.getIdToken(false),
    mode: "firebase",
  };
  replaceStoredSession(session);
  return session;
}

/** Signs the client out (when it exists) and removes the stored session; a failed sign-out keeps it. */
export async function signOutUser(): Promise<void> {
  const client = isAuthConfigured() ? existingAuthClient() : null;
  if (client) await signOut(client);
  replaceStoredSession(null);
}
