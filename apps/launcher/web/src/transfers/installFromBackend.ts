import { downloadChunk } from "../api/chunks";
import { fetchManifestEnvelope } from "../api/endpoints";
import { desktopActions, installOrUpdateFromManifest, writeDownloadedChunk } from "../desktop/commands";
import { isDesktopShell, requireDesktop } from "../desktop/ipcBridge";
import type { InstallOrUpdateResult } from "../desktop/records";
import { runChunkWorkers } from "./chunkWorkers";
import { buildHashList } from "./hashList";
import type { ProgressCallback } from "./progress";

export interface InstallFromBackendOptions {
  gameId: string;
  releaseId: string;
  idToken: string;
  gameLabel?: string;
  onProgress?: ProgressCallback;
}

/**
 * Installs a title's release, or updates the installed title to it: fetches
 * the manifest envelope, downloads every chunk it lists into the launcher's
 * shared chunk store and has the launcher install from the manifest.
 */
export async function installFromBackend(options: InstallFromBackendOptions): Promise<InstallOrUpdateResult> {
  if (!isDesktopShell()) requireDesktop(desktopActions.installFromBackend);
  const { gameId, releaseId, idToken } = options;
  const label = options.gameLabel || "game";
  const report: ProgressCallback = (progress) => options.onProgress?.(progress);

  report({ title: `Preparing ${label}`, detail: "Getting the release ready to download…", percent: null });
  const envelope = await fetchManifestEnvelope(gameId, releaseId, idToken);
  const hashes = buildHashList(envelope.manifest);
  const n = hashes.length;

  report({
    title: `Downloading ${label}`,
    detail: `Starting download (0 of ${n} parts)…`,
    percent: n === 0 ? 100 : 0,
    current: 0,
    total: n,
  });
  await runChunkWorkers(
    hashes,
    async (hash) => {
      const bytes = await downloadChunk(hash, gameId, idToken);
      await writeDownloadedChunk(hash, bytes);
      return bytes.byteLength;
    },
    (p) =>
      report({
        title: `Downloading ${label}`,
        detail: `${p.done} of ${p.total} parts downloaded (${p.megabytes} MB · ${p.percent}%)`,
        percent: p.percent,
        current: p.done,
        total: p.total,
      }),
  );

  report({ title: `Installing ${label}`, detail: "Verifying and unpacking game files…", percent: null });
  const result = await installOrUpdateFromManifest(JSON.stringify(envelope));
  report({ title: `Finishing ${label}`, detail: "Finalizing installation…", percent: 100 });
  return result;
}
