// Google sign-in's popup and the helper it needs. The client opens the popup
// through its popup helper: a hidden frame of the sign-in service that it
// opens with the service's loader script. The client loads that script with
// no time limit, so a host that takes the connection and never answers (a
// captive portal, a proxy that holds connections) would leave the helper, and
// every sign-in through it, waiting for ever. Here each start of the helper
// has a bound: a load of the script still under way when it passes is ended
// as failed, which the client takes as it takes a network failure (the start
// fails, and the next one loads the script anew). The client's other waits
// on the way (the script's own module, the frame's answer) have limits of
// their own.
import { browserPopupRedirectResolver, GoogleAuthProvider, signInWithPopup, type Auth, type UserCredential } from "firebase/auth";
import { _getInstance, type AuthInternal, type PopupRedirectResolverInternal } from "@firebase/auth/internal";

/** The address of the loader script, as the client asks for it (followed by its query). */
export const helperScriptAddress = "https://apis.google.com/js/api.js";

/** How long a start of the helper waits for its script. */
export const helperScriptBoundMs = 12_000;

// The resolver that the popup sign-in uses: the client keeps one of each kind.
function helper(): PopupRedirectResolverInternal {
  return _getInstance<PopupRedirectResolverInternal>(browserPopupRedirectResolver);
}

function helperScripts(): HTMLScriptElement[] {
  return Array.from(document.querySelectorAll<HTMLScriptElement>("script[src]")).filter((script) =>
    script.src.startsWith(helperScriptAddress),
  );
}

/**
 * Starts the helper (at once when it has already started) and resolves once
 * it is ready, or fails with the client's failure. A load of its script that
 * this start began and that is still under way after the bound is ended as
 * failed; one that loaded is left alone (ending it then does nothing).
 */
export function startGoogleHelper(auth: Auth): Promise<unknown> {
  const before = new Set(helperScripts());
  const ready = helper()._initialize(auth as AuthInternal);
  const timer = setTimeout(() => {
    for (const script of helperScripts()) {
      if (before.has(script)) continue;
      script.dispatchEvent(new Event("error"));
      script.remove();
    }
  }, helperScriptBoundMs);
  const stop = () => clearTimeout(timer);
  ready.then(stop, stop);
  return ready;
}

/**
 * Google sign-in in the service's popup. With the helper started ahead (while
 * the sign-in card shows) the popup opens within the click; otherwise the
 * helper starts now, within its bound.
 */
export async function signInWithGooglePopup(auth: Auth): Promise<UserCredential> {
  await startGoogleHelper(auth);
  return signInWithPopup(auth, new GoogleAuthProvider(), browserPopupRedirectResolver);
}
