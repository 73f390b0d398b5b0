// The Library's actions on the selected game: install or update, play, restore.
import type { CatalogGame } from "../api/records";
import { ensureFreshIdToken } from "../auth/signIn";
import { launchInstalledGame, listGameSaves, rollbackInstalledGame } from "../desktop/commands";
import type { SaveFileEntry } from "../desktop/records";
import { releaseLabel } from "../format/releaseLabel";
import { playClickSound, playSparkleSound } from "../sounds";
import { installFromBackend } from "../transfers/installFromBackend";
import type { AppStore, Shell } from "./shell";

export const noReleaseText = "This title does not have a published release yet.";

export interface LibraryActions {
  installOrUpdateGame(game: CatalogGame): Promise<void>;
  playGame(game: CatalogGame): Promise<void>;
  restorePreviousRelease(game: CatalogGame): Promise<void>;
  /** The "quorvel-game-running" event. */
  handleGameRunning(payload: { game_id: string }): void;
  /** The "quorvel-saves-updated" event. */
  handleSavesUpdated(payload: { game_id: string; save_files: SaveFileEntry[] }): void;
}

export function createLibraryActions(store: AppStore, shell: Shell): LibraryActions {
  // A saves list that an action brings back for its game replaces the shown
  // one only while that game is (still) the one whose saves are shown.
  const showSavesOf = (gameId: string, saveFiles: SaveFileEntry[]): void => {
    const selected = store.get().selectedGameId;
    if (selected === null || selected === gameId) store.set({ saveFiles });
  };

  return {
    async installOrUpdateGame(game) {
      const session = store.get().session;
      if (session === null) return;
      if (game.latest_release_id === "") {
        shell.showErrorNotice(new Error(noReleaseText));
        return;
      }
      playSparkleSound();
      store.set({ busy: true, notice: null });
      try {
        const idToken = await ensureFreshIdToken(session);
        const result = await installFromBackend({
          gameId: game.game_id,
          releaseId: game.latest_release_id,
          idToken,
          gameLabel: game.title,
          onProgress: (progress) => store.set({ progress }),
        });
        if (result.plan.from_release_id) store.set({ lastUpdatePlan: result.plan });
        await shell.reloadLibrary();
        showSavesOf(game.game_id, await listGameSaves(game.game_id));
        shell.showSuccessNotice(`${game.title} (${releaseLabel(result.state.active_release_id, game)}) is ready to play!`);
      } catch (error) {
        shell.showErrorNotice(error);
      } finally {
        store.set({ progress: null });
        store.set({ busy: false });
      }
    },

    async playGame(game) {
      if (store.get().runningGameId === game.game_id) return;
      playSparkleSound();
      store.set({ busy: true, notice: null, progress: { title: `Launching ${game.title}`, detail: "Starting the game…", percent: null } });
      try {
        const result = await launchInstalledGame(game.game_id);
        showSavesOf(game.game_id, result.save_files);
        if (result.report.crashed) {
          const code = result.report.exit_code ?? "unknown";
          shell.showErrorNotice(new Error(`${game.title} closed unexpectedly (code ${code}).`));
        } else {
          shell.showSuccessNotice(`${game.title} closed cleanly. Your saves are safe.`);
        }
      } catch (error) {
        shell.showErrorNotice(error);
      } finally {
        store.set({ runningGameId: null, progress: null, busy: false });
      }
    },

    async restorePreviousRelease(game) {
      playClickSound();
      store.set({ busy: true, notice: null });
      try {
        const state = await rollbackInstalledGame(game.game_id);
        await shell.reloadLibrary();
        shell.showSuccessNotice(`Restored ${game.title} to ${releaseLabel(state.active_release_id, game)}.`);
      } catch (error) {
        shell.showErrorNotice(error);
      } finally {
        store.set({ busy: false });
      }
    },

    handleGameRunning(payload) {
      store.set({ progress: null, busy: false, runningGameId: payload.game_id });
    },

    handleSavesUpdated(payload) {
      const selected = store.get().selectedGameId;
      if (selected === null || selected === payload.game_id) store.set({ saveFiles: payload.save_files });
    },
  };
}
