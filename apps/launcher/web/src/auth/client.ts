// The sign-in service's client, created on first use from the page's settings.
import { initializeApp } from "firebase/app";
import { connectAuthEmulator, getAuth, type Auth } from "firebase/auth";
import { authEmulatorUrl, authSettings } from "../config/settings";

let client: Auth | null = null;

/** True when a sign-in project is configured; otherwise the page runs in local-development mode. */
export function isAuthConfigured(): boolean {
  return authSettings.projectId !== "";
}

export function getAuthClient(): Auth {
  if (client === null) {
    const { apiKey, authDomain, projectId, appId } = authSettings;
    client = getAuth(initializeApp({ apiKey, authDomain, projectId, appId }));
    if (authEmulatorUrl !== "") connectAuthEmulator(client, authEmulatorUrl, { disableWarnings: true });
  }
  return client;
}

/** The client when it has been created during this page's life. */
export function existingAuthClient(): Auth | null {
  return client;
}
