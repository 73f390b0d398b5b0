// The Creator Hub's publish form: package a local build folder and publish
// it as a release of a title.
import type { FormEvent } from "react";
import { uploadGameBanner } from "../api/banner";
import { registerGame, registerRelease, validateBuild } from "../api/endpoints";
import { ensureFreshIdToken } from "../auth/signIn";
import { compileGameFolder, pickGameFolder } from "../desktop/commands";
import { formatBytes } from "../format/formatBytes";
import { playClickSound, playSparkleSound, playSuccessSound } from "../sounds";
import { uploadReleaseChunks } from "../transfers/uploadReleaseChunks";
import type { AppStore, Shell } from "./shell";

/** "game_" and a slug of the title: lower case, runs of other characters made "_", at most 24 characters. */
export function gameIdFromTitle(title: string): string {
  const slug = title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "")
    .slice(0, 24);
  return `game_${slug || "project"}`;
}

export interface PublishActions {
  publishFromCreatorHub(event: FormEvent<HTMLFormElement>): Promise<void>;
  browseForGameFolder(): Promise<void>;
}

export function createPublishActions(store: AppStore, shell: Shell): PublishActions {
  const setProgress = (title: string, detail: string, percent: number | null): void =>
    store.set({ progress: { title, detail, percent } });

  return {
    async publishFromCreatorHub(event) {
      event.preventDefault();
      // Everything is taken as it stands at submission; edits made while the
      // publish runs do not affect it.
      const { session, games, publishForm: form } = store.get();
      if (session === null) return;
      playSparkleSound();
      store.set({ busy: true, notice: null });
      try {
        const idToken = await ensureFreshIdToken(session);
        const gameId = gameIdFromTitle(form.title);
        const releaseId = `rel_${Date.now()}`;
        const title = form.title.trim();
        const version = form.version.trim();
        const description = form.description.trim();

        setProgress(`Packaging ${title}`, "Scanning, compressing, and protecting your game files…", null);
        const compiled = await compileGameFolder({ inputDir: form.folder.trim(), gameId, releaseId, gameName: title });

        setProgress(`Preparing ${title}`, `Packaged ${compiled.file_count} files (${formatBytes(compiled.container_bytes)}). Registering release…`, 5);
        if (!games.some((g) => g.game_id === gameId)) {
          await registerGame({ gameId, title, tagline: version, description }, idToken);
        }
        if (form.banner !== null) {
          setProgress(`Uploading banner for ${title}`, "Saving your custom Library title banner…", 10);
          await uploadGameBanner(gameId, form.banner, idToken);
        }
        const { platform, entry_point, container_bytes, file_count } = compiled;
        await validateBuild({ game_id: gameId, release_id: releaseId, platform, entry_point, total_stored_size: container_bytes, file_count }, idToken);

        const manifest = compiled.signed_manifest_envelope.manifest;
        await uploadReleaseChunks(manifest, idToken, (progress) => store.set({ progress }), title);

        setProgress(`Publishing ${title}`, "Finalizing release and making it live in Quorvel…", 100);
        await registerRelease({ game_id: gameId, release_id: releaseId, version_label: version, description, platform, manifest }, idToken);

        await shell.reloadLibrary();
        store.set((state) => ({ selectedGameId: gameId, publishForm: { ...state.publishForm, version: "", banner: null } }));
        shell.showSuccessNotice(`Published ${title} (${version})!`);
      } catch (error) {
        shell.showErrorNotice(error);
      } finally {
        store.set({ progress: null, busy: false });
      }
    },

    async browseForGameFolder() {
      playClickSound();
      store.set({ notice: null });
      try {
        const folder = await pickGameFolder();
        if (folder === null) return;
        playSuccessSound();
        store.set((state) => ({ publishForm: { ...state.publishForm, folder } }));
      } catch (error) {
        shell.showErrorNotice(error);
      }
    },
  };
}
