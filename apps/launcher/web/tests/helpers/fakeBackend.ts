// Routes the page's fetch calls to the in-memory stand-in backend, or to a
// scripted handler, and records every request.
import { vi } from "vitest";
import { createStandinBackend } from "../../../../../tools/standin-backend/backend.mjs";
import { backendBaseUrl } from "../../src/config/settings";

export interface SeenRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: Uint8Array;
  text: string;
}

export type Responder = (request: SeenRequest) => Response | Promise<Response>;

async function toSeen(input: RequestInfo | URL, init?: RequestInit): Promise<SeenRequest> {
  const request = new Request(input, init);
  const url = new URL(request.url);
  if (`${url.protocol}//${url.host}` !== backendBaseUrl) throw new TypeError(`request outside the backend: ${request.url}`);
  const body = new Uint8Array(await request.arrayBuffer());
  const headers: Record<string, string> = {};
  request.headers.forEach((value, name) => (headers[name] = value));
  return { method: request.method, path: url.pathname + url.search, headers, body, text: new TextDecoder().decode(body) };
}

/** Installs a fetch that answers through `responder`. */
export function installFetch(responder: Responder) {
  const requests: SeenRequest[] = [];
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    const seen = await toSeen(input, init);
    requests.push(seen);
    return responder(seen);
  });
  return requests;
}

export const jsonResponse = (status: number, value: unknown) =>
  new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });

/** Installs a fetch answered by a fresh stand-in backend. */
export function installStandinBackend(options: { admins?: string[] } = {}) {
  const backend = createStandinBackend({ publicBaseUrl: backendBaseUrl, ...options });
  const requests = installFetch((seen) => {
    const answer = backend.handle({ method: seen.method, url: seen.path, headers: seen.headers, body: seen.body });
    const status = answer.status;
    return new Response(status === 204 ? null : (answer.body as BodyInit), { status, headers: answer.headers });
  });
  return { backend, requests };
}

type Backend = ReturnType<typeof createStandinBackend>;

export interface SeedRelease {
  release_id: string;
  version_label: string;
  /** The release's chunk contents; each is stored under its SHA-256. */
  chunks: string[];
}

/** Publishes a title (and its releases, the last one live) on the stand-in as `idToken`'s account. */
export async function seedTitle(backend: Backend, idToken: string, title: { gameId: string; title: string; description?: string; releases?: SeedRelease[] }) {
  const { createHash } = await import("node:crypto");
  const call = (method: string, url: string, body: unknown, headers: Record<string, string> = {}) => {
    const bytes = ArrayBuffer.isView(body) ? (body as Uint8Array) : new TextEncoder().encode(JSON.stringify(body));
    const answer = backend.handle({ method, url, headers: { authorization: `Bearer ${idToken}`, ...headers }, body: bytes });
    if (answer.status >= 300) throw new Error(`seeding ${method} ${url} failed: ${answer.status} ${String(answer.body)}`);
  };
  call("POST", "/v1/games", { gameId: title.gameId, title: title.title, tagline: "", description: title.description ?? "" });
  for (const release of title.releases ?? []) {
    const chunks = release.chunks.map((text) => {
      const bytes = new TextEncoder().encode(text);
      const hash = createHash("sha256").update(bytes).digest("hex");
      call("PUT", `/v1/chunks/${hash}`, bytes);
      return { stored_hash_hex: hash };
    });
    call("POST", "/v1/releases", {
      game_id: title.gameId,
      release_id: release.release_id,
      version_label: release.version_label,
      description: "",
      platform: "linux",
      manifest: { game_id: title.gameId, release_id: release.release_id, chunks },
    });
  }
}
