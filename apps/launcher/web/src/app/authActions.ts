// The sign-in card's handlers and the sidebar's Sign Out.
import type { FormEvent } from "react";
import { signInWithEmail, signInWithGoogle, signOutUser, signUpWithEmail } from "../auth/signIn";
import type { AuthSession } from "../auth/session";
import { playClickSound, playErrorSound, playSparkleSound, playSuccessSound } from "../sounds";
import { failureText } from "./failure";
import type { AppStore } from "./shell";

const authErrorRules: ReadonlyArray<[readonly string[], string]> = [
  [["auth/invalid-credential", "auth/wrong-password", "auth/user-not-found"], "Incorrect email or password."],
  [["auth/email-already-in-use"], "An account with this email already exists. Try signing in instead."],
  [["auth/weak-password"], "Password must be at least 6 characters."],
  [["auth/popup-closed-by-user"], "Google sign-in was closed before finishing."],
];

/** The text shown for a failed sign-in: a plain sentence for the service's common codes, else the message. */
export function authErrorText(failure: unknown): string {
  const message = failureText(failure);
  for (const [codes, text] of authErrorRules) {
    if (codes.some((code) => message.includes(code))) return text;
  }
  return message;
}

export interface AuthActions {
  handleAuthSubmit(event: FormEvent<HTMLFormElement>): Promise<void>;
  handleGoogleSignIn(): Promise<void>;
  switchAuthMode(): void;
  signOut(): Promise<void>;
}

export function createAuthActions(store: AppStore): AuthActions {
  const finishSignIn = async (signIn: () => Promise<AuthSession>): Promise<void> => {
    store.set({ busy: true, notice: null });
    try {
      const session = await signIn();
      playSuccessSound();
      // The password is not kept once it has done its work: the next person
      // at the machine would find it typed in. The e-mail stays.
      store.set({ session, authPassword: "" });
    } catch (error) {
      playErrorSound();
      store.set({ notice: { kind: "error", text: authErrorText(error) } });
    } finally {
      store.set({ busy: false });
    }
  };

  return {
    async handleAuthSubmit(event) {
      event.preventDefault();
      playSparkleSound();
      const { authMode, authEmail, authPassword, authName } = store.get();
      await finishSignIn(() =>
        authMode === "signin" ? signInWithEmail(authEmail, authPassword) : signUpWithEmail(authEmail, authPassword, authName),
      );
    },

    async handleGoogleSignIn() {
      playClickSound();
      await finishSignIn(() => signInWithGoogle());
    },

    switchAuthMode() {
      playClickSound();
      store.set((state) => ({ notice: null, authMode: state.authMode === "signin" ? "signup" : "signin" }));
    },

    async signOut() {
      playClickSound();
      try {
        await signOutUser();
      } catch {
        // A failed sign-out keeps the session and the shell; nothing is shown.
        return;
      }
      store.set({ session: null, authPassword: "" });
    },
  };
}
