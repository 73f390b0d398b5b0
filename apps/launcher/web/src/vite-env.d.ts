/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The backend's https origin, without a trailing slash. */
  readonly VITE_BACKEND_BASE_URL?: string;
  /** The sign-in project's settings; an empty project id means local development. */
  readonly VITE_AUTH_API_KEY?: string;
  readonly VITE_AUTH_DOMAIN?: string;
  readonly VITE_AUTH_PROJECT_ID?: string;
  readonly VITE_AUTH_APP_ID?: string;
  readonly VITE_AUTH_EMULATOR_URL?: string;
  /** E-mail recorded for a Google account that reports none. */
  readonly VITE_GOOGLE_FALLBACK_EMAIL?: string;
  /** The local-development demo account. */
  readonly VITE_DEMO_EMAIL?: string;
  readonly VITE_DEMO_DISPLAY_NAME?: string;
  readonly VITE_DEMO_PASSWORD?: string;
  /** The web-font service's stylesheet origin (the document's hints name it and its font-file origin). */
  readonly VITE_FONT_CSS_ORIGIN?: string;
  readonly VITE_FONT_FILE_ORIGIN?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
