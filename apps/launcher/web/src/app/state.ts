// The whole state of the page, held by LauncherApp's store.
import type { CatalogGame, MeResponse } from "../api/records";
import type { AuthSession } from "../auth/session";
import type { InstallationState, RuntimeOverview, SaveFileEntry, UpdatePlan } from "../desktop/records";
import type { ProgressState } from "../transfers/progress";

export type ViewId = "library" | "creator" | "account";

export interface Notice {
  kind: "ok" | "error";
  text: string;
}

export type AuthMode = "signin" | "signup";

export interface PublishForm {
  title: string;
  version: string;
  description: string;
  folder: string;
  banner: File | null;
}

export interface TitleDraft {
  title: string;
  description: string;
}

export interface AppState {
  session: AuthSession | null;
  view: ViewId;
  soundsEnabled: boolean;
  isMaximized: boolean;
  libraryLoading: boolean;
  /**
   * Why the catalogue could not be loaded: the failure's text of the last
   * load that failed, until a load brings a catalogue. The Library then shows
   * it in place of the empty sheet when it has no catalogue to show.
   */
  libraryFailure: string | null;
  busy: boolean;
  runningGameId: string | null;
  progress: ProgressState | null;
  notice: Notice | null;
  me: MeResponse | null;
  games: CatalogGame[];
  selectedGameId: string | null;
  runtimeOverview: RuntimeOverview | null;
  saveFiles: SaveFileEntry[];
  lastUpdatePlan: UpdatePlan | null;

  authMode: AuthMode;
  authEmail: string;
  authPassword: string;
  authName: string;

  publishForm: PublishForm;

  titleDrafts: Record<string, TitleDraft>;
  pendingTitleDelete: string | null;
  pendingReleaseDelete: string | null;
}

export function initialAppState(session: AuthSession | null, soundsEnabled: boolean): AppState {
  return {
    session,
    view: "library",
    soundsEnabled,
    isMaximized: false,
    libraryLoading: false,
    libraryFailure: null,
    busy: false,
    runningGameId: null,
    progress: null,
    notice: null,
    me: null,
    games: [],
    selectedGameId: null,
    runtimeOverview: null,
    saveFiles: [],
    lastUpdatePlan: null,
    authMode: "signin",
    authEmail: "",
    authPassword: "",
    authName: "",
    publishForm: { title: "", version: "", description: "", folder: "", banner: null },
    titleDrafts: {},
    pendingTitleDelete: null,
    pendingReleaseDelete: null,
  };
}

/** The selected catalogue entry: the one with selectedGameId, else the first; null for an empty catalogue. */
export function selectedGame(state: AppState): CatalogGame | null {
  return state.games.find((g) => g.game_id === state.selectedGameId) ?? state.games[0] ?? null;
}

export function installationOf(state: AppState, gameId: string | undefined): InstallationState | null {
  if (gameId === undefined || state.runtimeOverview === null) return null;
  return state.runtimeOverview.installed_games.find((s) => s.game_id === gameId) ?? null;
}

export function selectedInstallation(state: AppState): InstallationState | null {
  return installationOf(state, selectedGame(state)?.game_id);
}

export function updateAvailable(state: AppState): boolean {
  const game = selectedGame(state);
  const installation = selectedInstallation(state);
  return installation !== null && game !== null && game.latest_release_id !== "" && installation.active_release_id !== game.latest_release_id;
}

export interface StorageFigures {
  quota: number;
  used: number;
  percent: number;
}

export function storageFigures(state: AppState): StorageFigures {
  const quota = state.me?.account.r2_quota_bytes ?? 0;
  const used = state.me?.account.r2_used_bytes ?? 0;
  return { quota, used, percent: quota > 0 ? Math.min(100, (used / quota) * 100) : 0 };
}

/** The name shown for the user: the account's display_name unless absent or null, else the session's. */
export function shownName(state: AppState): string {
  return state.me?.account.display_name ?? state.session?.displayName ?? "";
}
