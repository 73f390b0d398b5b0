// Settings of the page, fixed when it is built (Vite environment variables,
// see .env.example). Nothing here is a secret: the sign-in project's web
// settings are public by design, and the backend checks every request's token.
import { webFontsStylesheetUrl } from "../webFonts";

function setting(value: string | undefined, fallback: string): string {
  return value !== undefined && value.trim() !== "" ? value.trim() : fallback;
}

/** The backend's origin; every request path ("/v1/…") is appended to it. */
export const backendBaseUrl: string = setting(import.meta.env.VITE_BACKEND_BASE_URL, "https://api.quorvel.app").replace(/\/+$/, "");

/** The sign-in client's settings, under the keys the client expects. */
export interface AuthSettings {
  apiKey: string;
  authDomain: string;
  projectId: string;
  appId: string;
}

export const authSettings: AuthSettings = {
  apiKey: setting(import.meta.env.VITE_AUTH_API_KEY, ""),
  authDomain: setting(import.meta.env.VITE_AUTH_DOMAIN, ""),
  projectId: setting(import.meta.env.VITE_AUTH_PROJECT_ID, ""),
  appId: setting(import.meta.env.VITE_AUTH_APP_ID, ""),
};

/**
 * The sign-in service's local emulator (firebase-tools), e.g.
 * "http://127.0.0.1:9099", for development and tests; empty for the service.
 */
export const authEmulatorUrl: string = setting(import.meta.env.VITE_AUTH_EMULATOR_URL, "").replace(/\/+$/, "");

export const googleFallbackEmail: string = setting(import.meta.env.VITE_GOOGLE_FALLBACK_EMAIL, "player@quorvel.app");

/** The account that "Continue with Google" signs into in local development. */
export interface DemoAccount {
  email: string;
  displayName: string;
  password: string;
}

export const demoAccount: DemoAccount = {
  email: setting(import.meta.env.VITE_DEMO_EMAIL, "demo@quorvel.app"),
  displayName: setting(import.meta.env.VITE_DEMO_DISPLAY_NAME, "Mira Ellison"),
  password: setting(import.meta.env.VITE_DEMO_PASSWORD, "quiet-ink-moon"),
};

/** The web-font service's stylesheet (its origin is a setting; the families are fixed). */
export const webFontsStylesheet: string = webFontsStylesheetUrl(
  setting(import.meta.env.VITE_FONT_CSS_ORIGIN, "https://fonts.googleapis.com").replace(/\/+$/, ""),
);
