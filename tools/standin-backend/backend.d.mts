// Types of the stand-in backend for the page's TypeScript tests.
export interface StandinRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body?: Uint8Array;
}

export interface StandinResponse {
  status: number;
  headers: Record<string, string>;
  body: string | Uint8Array;
}

/** Byte strings by key: chunks by stored hash, banners by game id. */
export interface StandinBlobs {
  has(key: string): boolean;
  get(key: string): Uint8Array | undefined;
  set(key: string, bytes: Uint8Array): void;
  delete(key: string): void;
  byteLength(key: string): number | undefined;
  clear(): void;
  readonly size: number;
}

/** Where the backend keeps its data (memoryStore, or openFolderStore of store.mjs). */
export interface StandinStore {
  chunks: StandinBlobs;
  banners: StandinBlobs;
  load(): unknown;
  save(snapshot: unknown): void;
}

/** Blobs held in memory. */
export const MemoryBlobs: new () => StandinBlobs;

export function memoryStore(): StandinStore;

export interface StandinState {
  accounts: Map<string, { account_id: string; email: string; display_name: string | null; role: string }>;
  games: Map<string, Record<string, unknown> & { game_id: string; title: string; releases: Array<Record<string, unknown>> }>;
  manifests: Map<string, Record<string, unknown>>;
  chunks: StandinBlobs;
  banners: StandinBlobs;
  bannerTypes: Map<string, string>;
  faults: Array<{ method: string; path: string; status: number; body?: unknown; times: number }>;
  log: Array<{ method: string; path: string; headers: Record<string, string> }>;
}

export const corsHeaders: Record<string, string>;

/** A request body's limit: its size in bytes, and what the refusal calls it. */
export interface BodyLimit {
  bytes: number;
  what: string;
}

export const bodyLimits: { chunk: BodyLimit; banner: BodyLimit; release: BodyLimit; json: BodyLimit };
export function bodyLimit(method: string, path: string): BodyLimit;
export function tooLarge(limit: BodyLimit): StandinResponse;
/** The URL of a request target that is a path of this host; null for any other. */
export function requestUrl(target: string | undefined): URL | null;

export function createStandinBackend(options?: {
  publicBaseUrl?: string;
  admins?: string[];
  quotaBytes?: number;
  store?: StandinStore;
  controls?: boolean;
}): {
  handle(request: StandinRequest): StandinResponse;
  state: StandinState;
};
