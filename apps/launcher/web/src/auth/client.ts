// The sign-in service's client, created on first use from the page's settings.
import { initializeApp } from "firebase/app";
import {
  browserLocalPersistence,
  browserSessionPersistence,
  connectAuthEmulator,
  indexedDBLocalPersistence,
  initializeAuth,
  type Auth,
} from "firebase/auth";
import { authEmulatorUrl, authSettings } from "../config/settings";

let client: Auth | null = null;

/** True when a sign-in project is configured; otherwise the page runs in local-development mode. */
export function isAuthConfigured(): boolean {
  return authSettings.projectId !== "";
}

/**
 * The client keeps its user where the service's default browser client does,
 * but is given no popup helper: a client that has one and takes the web view
 * for Safari starts the helper with itself, and every later operation of the
 * client (its restored user, sign-out, the end of each sign-in) waits behind
 * the helper's script, which loads without a time limit. Google sign-in hands
 * the helper to its own call instead (googlePopup.ts).
 */
export function getAuthClient(): Auth {
  if (client === null) {
    const { apiKey, authDomain, projectId, appId } = authSettings;
    client = initializeAuth(initializeApp({ apiKey, authDomain, projectId, appId }), {
      persistence: [indexedDBLocalPersistence, browserLocalPersistence, browserSessionPersistence],
    });
    if (authEmulatorUrl !== "") connectAuthEmulator(client, authEmulatorUrl, { disableWarnings: true });
  }
  return client;
}

/** The client when it has been created during this page's life. */
export function existingAuthClient(): Auth | null {
  return client;
}
