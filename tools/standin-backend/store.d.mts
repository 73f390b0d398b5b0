import type { StandinBlobs, StandinStore } from "./backend.mjs";

/** Blobs kept as one file each in a folder. */
export const FolderBlobs: new (dir: string) => StandinBlobs;

export function openFolderStore(dir: string): StandinStore & { dir: string };
