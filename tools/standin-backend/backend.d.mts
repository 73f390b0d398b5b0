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

export interface StandinState {
  accounts: Map<string, { account_id: string; email: string; display_name: string | null; role: string }>;
  games: Map<string, Record<string, unknown> & { game_id: string; title: string; releases: Array<Record<string, unknown>> }>;
  manifests: Map<string, Record<string, unknown>>;
  chunks: Map<string, Uint8Array>;
  banners: Map<string, { type: string; bytes: Uint8Array }>;
  faults: Array<{ method: string; path: string; status: number; body?: unknown; times: number }>;
  log: Array<{ method: string; path: string; headers: Record<string, string> }>;
}

export const corsHeaders: Record<string, string>;

export function createStandinBackend(options?: { publicBaseUrl?: string; admins?: string[]; quotaBytes?: number }): {
  handle(request: StandinRequest): StandinResponse;
  state: StandinState;
};
