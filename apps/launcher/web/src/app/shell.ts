// The shell's own behaviour: notices, loading the library, navigation, the
// saves of the selected game and the window's maximised state.
import { fetchCatalog, fetchMe } from "../api/endpoints";
import { ensureFreshIdToken } from "../auth/signIn";
import type { AuthSession } from "../auth/session";
import { fetchRuntimeOverview, listGameSaves } from "../desktop/commands";
import type { RuntimeOverview } from "../desktop/records";
import { isDesktopShell } from "../desktop/ipcBridge";
import { isWindowMaximized, toggleMaximizeWindow } from "../desktop/windowOps";
import { playClickSound, playErrorSound, playNavigateSound, playSuccessSound } from "../sounds";
import { failureText } from "./failure";
import type { AppState, ViewId } from "./state";
import type { Store } from "./store";

export type AppStore = Store<AppState>;

export interface Shell {
  showSuccessNotice(text: string): void;
  showErrorNotice(failure: unknown): void;
  /** Fails (without a notice) only when the runtime overview fails. */
  loadLibrary(session: AuthSession | null): Promise<void>;
  /**
   * The reload after an action: `loadLibrary` with the session current when
   * the action ends, not the one it started with, which a sign-out (and
   * perhaps another user's sign-in) may have ended meanwhile.
   */
  reloadLibrary(): Promise<void>;
  navigateTo(view: ViewId): void;
  /** Lists the saves of `gameId` into saveFiles; empties them for null or on failure. */
  loadSaves(gameId: string | null): Promise<void>;
  refreshMaximized(): Promise<void>;
  toggleWindowMaximize(): Promise<void>;
}

export function createShell(store: AppStore): Shell {
  // Answers that arrive after those of a later request are dropped: an older
  // load must not put back an older catalogue, nor an older saves listing the
  // saves of a game that is no longer selected.
  let loadCount = 0;
  let overviewShown = 0;
  let catalogShown = 0;
  let savesRequest = 0;

  const shell: Shell = {
    showSuccessNotice(text) {
      playSuccessSound();
      store.set({ notice: { kind: "ok", text } });
    },

    showErrorNotice(failure) {
      playErrorSound();
      store.set({ notice: { kind: "error", text: failureText(failure) } });
    },

    async loadLibrary(session) {
      const load = ++loadCount;
      // A load that could not bring its catalogue says why, unless a later
      // load has brought one meanwhile: an empty catalogue is not shown as
      // an empty library when it was never loaded.
      const failed = (error: unknown) => {
        if (load > catalogShown) store.set({ libraryFailure: failureText(error) });
      };
      let overview: RuntimeOverview;
      try {
        overview = await fetchRuntimeOverview();
      } catch (error) {
        failed(error);
        throw error;
      }
      if (load > overviewShown) {
        overviewShown = load;
        store.set({ runtimeOverview: overview });
      }
      if (session === null) {
        if (load > catalogShown) {
          catalogShown = load;
          store.set({ me: null, games: [], libraryFailure: null });
        }
        return;
      }
      store.set({ libraryLoading: true });
      try {
        const idToken = await ensureFreshIdToken(session);
        const [me, games] = await Promise.all([fetchMe(idToken), fetchCatalog(idToken)]);
        if (load > catalogShown) {
          catalogShown = load;
          store.set((state) => ({
            me,
            games,
            libraryFailure: null,
            selectedGameId:
              state.selectedGameId !== null && games.some((g) => g.game_id === state.selectedGameId)
                ? state.selectedGameId
                : (games[0]?.game_id ?? null),
          }));
        }
      } catch (error) {
        failed(error);
        shell.showErrorNotice(error);
      } finally {
        store.set({ libraryLoading: false });
      }
    },

    reloadLibrary() {
      return shell.loadLibrary(store.get().session);
    },

    navigateTo(view) {
      if (store.get().view === view) {
        playClickSound();
        return;
      }
      playNavigateSound();
      store.set({ view });
    },

    async loadSaves(gameId) {
      const request = ++savesRequest;
      if (gameId === null) {
        store.set({ saveFiles: [] });
        return;
      }
      let saveFiles: AppState["saveFiles"];
      try {
        saveFiles = await listGameSaves(gameId);
      } catch {
        saveFiles = [];
      }
      if (request === savesRequest) store.set({ saveFiles });
    },

    async refreshMaximized() {
      if (!isDesktopShell()) return;
      try {
        store.set({ isMaximized: await isWindowMaximized() });
      } catch {
        // The flag keeps its last value.
      }
    },

    async toggleWindowMaximize() {
      if (!isDesktopShell()) return;
      try {
        await toggleMaximizeWindow();
      } catch {
        return;
      }
      await shell.refreshMaximized();
    },
  };
  return shell;
}
