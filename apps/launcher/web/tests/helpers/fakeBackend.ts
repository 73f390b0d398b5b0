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
