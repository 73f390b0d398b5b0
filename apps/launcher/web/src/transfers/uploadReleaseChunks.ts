import { uploadChunk } from "../api/chunks";
import type { ReleaseManifest } from "../api/records";
import { desktopActions, readStagedChunk } from "../desktop/commands";
import { isDesktopShell, requireDesktop } from "../desktop/ipcBridge";
import { runChunkWorkers } from "./chunkWorkers";
import { buildHashList } from "./hashList";
import type { ProgressCallback } from "./progress";

/**
 * Uploads every distinct chunk of a freshly compiled release from the
 * launcher's shared chunk store to the backend. Answers the number uploaded.
 */
export async function uploadReleaseChunks(
  manifest: ReleaseManifest,
  idToken: string,
  onProgress?: ProgressCallback,
  label?: string,
): Promise<number> {
  if (!isDesktopShell()) requireDesktop(desktopActions.uploadReleaseChunks);
  const name = label || "your game";
  const hashes = buildHashList(manifest);
  const n = hashes.length;
  onProgress?.({
    title: `Uploading ${name}`,
    detail: `Starting upload (0 of ${n} parts)…`,
    percent: n === 0 ? 100 : 0,
    current: 0,
    total: n,
  });
  return runChunkWorkers(
    hashes,
    async (hash) => {
      const bytes = await readStagedChunk(hash);
      await uploadChunk(hash, bytes, idToken);
      return bytes.byteLength;
    },
    (p) =>
      onProgress?.({
        title: `Uploading ${name}`,
        detail: `${p.done} of ${p.total} parts uploaded (${p.megabytes} MB · ${p.percent}%)`,
        percent: p.percent,
        current: p.done,
        total: p.total,
      }),
  );
}
