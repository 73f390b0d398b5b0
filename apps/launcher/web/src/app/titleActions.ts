// The Creator Hub's management of published titles and their releases.
import { uploadGameBanner } from "../api/banner";
import { deleteGame, deleteGameRelease, setLatestRelease, updateGameDetails } from "../api/endpoints";
import type { CatalogGame, CatalogRelease } from "../api/records";
import { ensureFreshIdToken } from "../auth/signIn";
import { releaseLabel } from "../format/releaseLabel";
import { playClickSound, playSparkleSound } from "../sounds";
import type { AppState } from "./state";
import type { AppStore, Shell } from "./shell";

export interface TitleActions {
  changeTitleBanner(game: CatalogGame, file: File): Promise<void>;
  saveTitleDetails(game: CatalogGame): Promise<void>;
  setLiveRelease(game: CatalogGame, releaseId: string): Promise<void>;
  deleteRelease(game: CatalogGame, release: CatalogRelease): Promise<void>;
  deleteTitle(game: CatalogGame): Promise<void>;
  editTitleDraft(game: CatalogGame, change: { title?: string; description?: string }): void;
}

/** The titles the account manages: its own, or every title for an administrator. */
export function managedTitles(state: AppState): CatalogGame[] {
  const account = state.me?.account;
  if (!account) return [];
  if (account.role === "admin") return state.games;
  return state.games.filter((g) => g.developer_account_id === account.account_id);
}

/**
 * The key of a release row for the confirm-twice marker. Written as a JSON
 * pair rather than "game:release" joined by a colon, which would give the
 * same key to ("a:b", "c") and ("a", "b:c") and let one press confirm the
 * deletion of a release that was never armed.
 */
export const releaseKey = (game: CatalogGame, release: CatalogRelease): string => JSON.stringify([game.game_id, release.release_id]);

export function createTitleActions(store: AppStore, shell: Shell): TitleActions {
  // The common course of an operation that reaches its request.
  const run = async (startSound: () => void, request: (idToken: string) => Promise<string>, beforeReload?: () => void): Promise<void> => {
    const session = store.get().session;
    if (session === null) return;
    startSound();
    store.set({ busy: true, notice: null });
    try {
      const idToken = await ensureFreshIdToken(session);
      const successText = await request(idToken);
      beforeReload?.();
      await shell.reloadLibrary();
      shell.showSuccessNotice(successText);
    } catch (error) {
      shell.showErrorNotice(error);
    } finally {
      store.set({ busy: false });
    }
  };

  return {
    changeTitleBanner(game, file) {
      return run(playSparkleSound, async (idToken) => {
        await uploadGameBanner(game.game_id, file, idToken);
        return `Updated banner for ${game.title}!`;
      });
    },

    saveTitleDetails(game) {
      const draft = store.get().titleDrafts[game.game_id];
      const title = draft ? draft.title.trim() || game.title : game.title;
      const description = draft ? draft.description : (game.description ?? undefined);
      return run(playClickSound, async (idToken) => {
        await updateGameDetails(game.game_id, title, description, idToken);
        return `Saved details for ${title}.`;
      });
    },

    setLiveRelease(game, releaseId) {
      return run(playSparkleSound, async (idToken) => {
        await setLatestRelease(game.game_id, releaseId, idToken);
        return `Set ${releaseLabel(releaseId, game)} as the live release.`;
      });
    },

    async deleteRelease(game, release) {
      if (store.get().session === null) return;
      const key = releaseKey(game, release);
      if (store.get().pendingReleaseDelete !== key) {
        playClickSound();
        store.set({ pendingReleaseDelete: key });
        return;
      }
      store.set({ pendingReleaseDelete: null });
      await run(playClickSound, async (idToken) => {
        await deleteGameRelease(game.game_id, release.release_id, idToken);
        return `Deleted release ${release.version_label} from ${game.title}.`;
      });
    },

    async deleteTitle(game) {
      if (store.get().session === null) return;
      if (store.get().pendingTitleDelete !== game.game_id) {
        playClickSound();
        store.set({ pendingTitleDelete: game.game_id });
        return;
      }
      store.set({ pendingTitleDelete: null });
      await run(
        playClickSound,
        async (idToken) => {
          await deleteGame(game.game_id, idToken);
          return `Deleted ${game.title} and freed its storage.`;
        },
        () => {
          if (store.get().selectedGameId === game.game_id) store.set({ selectedGameId: null });
        },
      );
    },

    editTitleDraft(game, change) {
      store.set((state) => {
        const current = state.titleDrafts[game.game_id] ?? { title: game.title, description: game.description ?? "" };
        return { titleDrafts: { ...state.titleDrafts, [game.game_id]: { ...current, ...change } } };
      });
    },
  };
}
