// Every handler of the page, bound to LauncherApp's store.
import { writeUiSoundsEnabled, playClickSound } from "../sounds";
import { createAuthActions, type AuthActions } from "./authActions";
import { createLibraryActions, type LibraryActions } from "./libraryActions";
import { createPublishActions, type PublishActions } from "./publishActions";
import { createShell, type AppStore, type Shell } from "./shell";
import type { AppState, PublishForm } from "./state";
import { createTitleActions, type TitleActions } from "./titleActions";

export interface FormActions {
  selectGame(gameId: string): void;
  refreshLibrary(): void;
  closeNotice(): void;
  toggleSounds(): void;
  setAuthField(field: "authEmail" | "authPassword" | "authName", value: string): void;
  setPublishField<K extends keyof PublishForm>(field: K, value: PublishForm[K]): void;
}

export type AppActions = Shell & LibraryActions & AuthActions & PublishActions & TitleActions & FormActions;

export function createAppActions(store: AppStore): AppActions {
  const shell = createShell(store);
  const forms: FormActions = {
    selectGame(gameId) {
      playClickSound();
      store.set({ selectedGameId: gameId });
    },
    refreshLibrary() {
      playClickSound();
      shell.reloadLibrary().catch(() => undefined);
    },
    closeNotice() {
      playClickSound();
      store.set({ notice: null });
    },
    toggleSounds() {
      const enabled = !store.get().soundsEnabled;
      store.set({ soundsEnabled: enabled });
      writeUiSoundsEnabled(enabled);
    },
    setAuthField(field, value) {
      store.set({ [field]: value } as Partial<AppState>);
    },
    setPublishField(field, value) {
      store.set((state) => ({ publishForm: { ...state.publishForm, [field]: value } }));
    },
  };
  return {
    ...shell,
    ...createLibraryActions(store, shell),
    ...createAuthActions(store),
    ...createPublishActions(store, shell),
    ...createTitleActions(store, shell),
    ...forms,
  };
}
