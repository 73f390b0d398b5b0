import type { StandinBlobs, StandinStore } from "./backend.mjs";

export class FolderBlobs implements StandinBlobs {
  constructor(dir: string);
  has(key: string): boolean;
  get(key: string): Uint8Array | undefined;
  set(key: string, bytes: Uint8Array): void;
  delete(key: string): void;
  byteLength(key: string): number | undefined;
  clear(): void;
  readonly size: number;
}

export function openFolderStore(dir: string): StandinStore & { dir: string };
