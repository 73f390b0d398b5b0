// A stand-in for the Quorvel backend, for the launcher's page: in its tests
// and, keeping its data in a folder (store.mjs), as the local backend of
// scripts/run. It implements the page's API (accounts, catalogue, banners,
// build validation, chunks, releases) and accepts the page's
// local-development tokens ("dev:<uid>:<email>:<name>") as its sign-in; it
// never calls any other service. `handle` takes a plain request record and
// answers a plain response record, so tests can call it directly or through
// the HTTP server in server.mjs.
import { createHash } from "node:crypto";

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;
const jsonType = { "Content-Type": "application/json" };
const imageTypes = new Set(["image/png", "image/jpeg", "image/webp"]);

export const corsHeaders = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
  "Access-Control-Allow-Headers": "Authorization, Content-Type",
  "Access-Control-Max-Age": "600",
};

function json(status, value) {
  return { status, headers: { ...jsonType }, body: JSON.stringify(value) };
}

const fail = (status, message) => json(status, { message });

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// Request bytes as a Buffer; the views may come from another realm (jsdom).
function bodyBytes(request) {
  const body = request.body;
  if (body === undefined || body === null) return Buffer.alloc(0);
  if (ArrayBuffer.isView(body)) return Buffer.from(body.buffer, body.byteOffset, body.byteLength);
  return Buffer.from(body);
}

/** The request's JSON body, which must be an object. */
function parseBody(request) {
  let body;
  try {
    body = JSON.parse(bodyBytes(request).toString("utf8"));
  } catch {
    throw new HttpError(400, "request body is not JSON");
  }
  if (typeof body !== "object" || body === null || Array.isArray(body)) throw new HttpError(400, "request body is not a JSON object");
  return body;
}

// The largest request bodies it takes, so that no request can make it hold
// more than that: a stored chunk as the container format bounds it (64 MiB of
// plain bytes grown by compression framing and the seal), a banner image as
// large as a title card could want, a release registration (its manifest
// lists every file and chunk: room for about 200,000 of each), and any other
// JSON body.
export const bodyLimits = {
  chunk: { bytes: 64 * MiB + 4096, what: "A chunk" },
  banner: { bytes: 16 * MiB, what: "A banner image" },
  release: { bytes: 128 * MiB, what: "A release registration" },
  json: { bytes: 1 * MiB, what: "A request body" },
};

/** The body limit of a request, by its method and path. */
export function bodyLimit(method, path) {
  if (method === "PUT" && /^\/v1\/chunks\/[^/]+$/.test(path)) return bodyLimits.chunk;
  if (method === "PUT" && /^\/v1\/games\/[^/]+\/banner$/.test(path)) return bodyLimits.banner;
  if (method === "POST" && path === "/v1/releases") return bodyLimits.release;
  return bodyLimits.json;
}

const byteCount = (bytes) => (bytes % MiB === 0 ? `${bytes / MiB} MiB` : `${bytes} bytes`);

/** The answer to a body above its limit. */
export const tooLarge = (limit) => fail(413, `${limit.what} may be at most ${byteCount(limit.bytes)}.`);

const ownOrigin = "http://standin.invalid";

/**
 * The URL of a request target, which must be a path (origin form); null for
 * anything else: "*", an absolute address, a target that a URL parser cannot
 * read ("//[") or that it reads as another host ("//elsewhere/v1/games").
 */
export function requestUrl(target) {
  if (typeof target !== "string" || !target.startsWith("/")) return null;
  try {
    const url = new URL(target, ownOrigin);
    return url.origin === ownOrigin ? url : null;
  } catch {
    return null;
  }
}

/** A percent-encoded path segment as text; 400 when its encoding is broken. */
function decodeSegment(segment) {
  try {
    return decodeURIComponent(segment);
  } catch {
    throw new HttpError(400, "malformed percent-encoding in the path");
  }
}

const isText = (v) => typeof v === "string";

/** Byte strings by key, in memory: the store of the tests. */
export class MemoryBlobs {
  #map = new Map();
  has(key) {
    return this.#map.has(key);
  }
  get(key) {
    return this.#map.get(key);
  }
  set(key, bytes) {
    this.#map.set(key, bytes);
  }
  delete(key) {
    this.#map.delete(key);
  }
  byteLength(key) {
    return this.#map.get(key)?.length;
  }
  clear() {
    this.#map.clear();
  }
  get size() {
    return this.#map.size;
  }
}

/** Keeps nothing beyond the process: chunks and banners in memory, no saved catalogue. */
export function memoryStore() {
  return { chunks: new MemoryBlobs(), banners: new MemoryBlobs(), load: () => null, save: () => undefined };
}

const snapshotFormat = "quorvel-standin-1";
const sha256Hex = (bytes) => createHash("sha256").update(bytes).digest("hex");

/**
 * options.publicBaseUrl: the address the backend is reached at (for banner URLs).
 * options.admins: e-mail addresses whose accounts get the role "admin".
 * options.quotaBytes: each account's storage quota (default 2 GiB).
 * options.store: where chunks, banners and the catalogue are kept (default:
 *   memoryStore(); openFolderStore of store.mjs keeps them in a folder).
 * options.controls: whether the test controls under /__standin/ answer
 *   (default: only with the memory store, so that no request can wipe or
 *   fault a backend that keeps a user's data).
 */
export function createStandinBackend(options = {}) {
  const store = options.store ?? memoryStore();
  const controls = options.controls ?? options.store === undefined;
  const state = {
    accounts: new Map(),
    games: new Map(), // game_id -> game record (catalogue order = insertion order)
    manifests: new Map(), // `${game_id}\n${release_id}` -> ReleaseManifest
    chunks: store.chunks, // stored hash -> bytes
    banners: store.banners, // game_id -> image bytes
    bannerTypes: new Map(), // game_id -> media type of its banner
    faults: [], // injected failures: { method, path, status, body, times }
    log: [], // every request while the test controls are on: { method, path, headers }
    bannerVersion: 0,
  };
  const admins = new Set((options.admins ?? []).map((e) => e.toLowerCase()));
  const quotaBytes = options.quotaBytes ?? 2 * GiB;
  // Set by every change of the catalogue; handle() then saves it once.
  let changed = false;

  // The catalogue as saved: accounts, titles with their releases, manifests
  // and banner types (the chunk and banner bytes live in the store's blobs).
  function snapshot() {
    return {
      format: snapshotFormat,
      accounts: [...state.accounts.values()],
      games: [...state.games.values()],
      manifests: [...state.manifests].map(([key, manifest]) => {
        // Game ids hold no line break; release ids may.
        const cut = key.indexOf("\n");
        return { game_id: key.slice(0, cut), release_id: key.slice(cut + 1), manifest };
      }),
      banner_types: Object.fromEntries(state.bannerTypes),
      banner_version: state.bannerVersion,
    };
  }

  function restore(saved) {
    for (const key of ["accounts", "games", "manifests", "bannerTypes"]) state[key].clear();
    state.bannerVersion = 0;
    if (saved === null) return;
    if (saved?.format !== snapshotFormat) throw new Error(`its saved data has an unknown format (${JSON.stringify(saved?.format)})`);
    for (const account of saved.accounts) state.accounts.set(account.account_id, account);
    for (const game of saved.games) state.games.set(game.game_id, game);
    for (const { game_id, release_id, manifest } of saved.manifests) state.manifests.set(`${game_id}\n${release_id}`, manifest);
    for (const [gameId, type] of Object.entries(saved.banner_types)) state.bannerTypes.set(gameId, type);
    state.bannerVersion = saved.banner_version;
  }

  restore(store.load());

  function authenticate(request) {
    const header = request.headers.authorization ?? "";
    const match = /^Bearer (.+)$/.exec(header);
    if (!match) throw new HttpError(401, "missing bearer token");
    const parts = match[1].split(":");
    if (parts[0] !== "dev" || parts.length < 4 || !parts[1].startsWith("uid_")) throw new HttpError(401, "invalid token");
    const [, uid, email] = parts;
    let displayName;
    try {
      displayName = decodeURIComponent(parts.slice(3).join(":"));
    } catch {
      throw new HttpError(401, "invalid token");
    }
    let account = state.accounts.get(uid);
    if (!account) {
      account = { account_id: uid, email, display_name: displayName || null, role: admins.has(email) ? "admin" : "creator" };
      state.accounts.set(uid, account);
      changed = true;
    }
    return account;
  }

  function usedBytes(accountId) {
    let used = 0;
    for (const game of state.games.values()) {
      if (game.developer_account_id === accountId) for (const r of game.releases) used += r.total_stored_size;
    }
    return used;
  }

  function ownedGame(account, gameId) {
    const game = state.games.get(gameId);
    if (!game) throw new HttpError(404, `no title '${gameId}'`);
    if (game.developer_account_id !== account.account_id && account.role !== "admin") throw new HttpError(403, "not your title");
    return game;
  }

  function catalogEntry(game) {
    const { tagline: _tagline, ...entry } = game;
    return { ...entry, releases: game.releases.map((r) => ({ ...r })) };
  }

  const routes = [
    ["GET", /^\/v1\/me$/, (req, account) =>
      json(200, {
        account: {
          account_id: account.account_id,
          display_name: account.display_name,
          r2_quota_bytes: quotaBytes,
          r2_used_bytes: usedBytes(account.account_id),
          role: account.role,
        },
      })],
    ["GET", /^\/v1\/games$/, () => json(200, { games: [...state.games.values()].map(catalogEntry) })],
    ["POST", /^\/v1\/games$/, (req, account) => {
      const body = parseBody(req);
      if (!isText(body.gameId) || !/^[a-z0-9_]{1,64}$/.test(body.gameId)) throw new HttpError(400, "invalid gameId");
      if (!isText(body.title) || !isText(body.tagline) || !isText(body.description)) throw new HttpError(400, "invalid title registration");
      if (state.games.has(body.gameId)) throw new HttpError(409, "A title with this id already exists.");
      state.games.set(body.gameId, {
        game_id: body.gameId,
        title: body.title,
        tagline: body.tagline,
        description: body.description,
        creator_name: account.display_name ?? account.email,
        banner_url: "",
        latest_release_id: null,
        developer_account_id: account.account_id,
        releases: [],
      });
      changed = true;
      return json(201, { game_id: body.gameId });
    }],
    ["PATCH", /^\/v1\/games\/([^/]+)$/, (req, account, [gameId]) => {
      const game = ownedGame(account, gameId);
      const body = parseBody(req);
      if (body.title !== undefined) {
        if (!isText(body.title) || body.title.trim() === "") throw new HttpError(400, "invalid title");
        game.title = body.title;
      }
      if (body.description !== undefined) {
        if (!isText(body.description)) throw new HttpError(400, "invalid description");
        game.description = body.description;
      }
      if (body.latest_release_id !== undefined) {
        if (!game.releases.some((r) => r.release_id === body.latest_release_id)) throw new HttpError(400, "no such release");
        game.latest_release_id = body.latest_release_id;
      }
      changed = true;
      return json(200, catalogEntry(game));
    }],
    ["DELETE", /^\/v1\/games\/([^/]+)$/, (req, account, [gameId]) => {
      ownedGame(account, gameId);
      state.games.delete(gameId);
      for (const key of state.manifests.keys()) if (key.startsWith(`${gameId}\n`)) state.manifests.delete(key);
      state.banners.delete(gameId);
      state.bannerTypes.delete(gameId);
      changed = true;
      return json(200, { deleted: gameId });
    }],
    ["PUT", /^\/v1\/games\/([^/]+)\/banner$/, (req, account, [gameId]) => {
      const game = ownedGame(account, gameId);
      const type = req.headers["content-type"] ?? "";
      if (!imageTypes.has(type)) throw new HttpError(415, `unsupported banner type '${type}'`);
      state.banners.set(gameId, bodyBytes(req));
      state.bannerTypes.set(gameId, type);
      state.bannerVersion += 1;
      const base = options.publicBaseUrl ?? "";
      game.banner_url = `${base}/v1/banners/${encodeURIComponent(gameId)}?v=${state.bannerVersion}`;
      changed = true;
      return json(200, { banner_url: game.banner_url });
    }],
    ["DELETE", /^\/v1\/games\/([^/]+)\/releases\/([^/]+)$/, (req, account, [gameId, releaseId]) => {
      const game = ownedGame(account, gameId);
      const before = game.releases.length;
      game.releases = game.releases.filter((r) => r.release_id !== releaseId);
      if (game.releases.length === before) throw new HttpError(404, `no release '${releaseId}'`);
      state.manifests.delete(`${gameId}\n${releaseId}`);
      if (game.latest_release_id === releaseId) game.latest_release_id = game.releases.at(-1)?.release_id ?? null;
      changed = true;
      return json(200, { deleted: releaseId });
    }],
    ["GET", /^\/v1\/games\/([^/]+)\/manifest$/, (req, account, [gameId], query) => {
      const releaseId = query.get("release_id");
      const manifest = state.manifests.get(`${gameId}\n${releaseId}`);
      if (!manifest) throw new HttpError(404, "release not found");
      return json(200, { manifest });
    }],
    ["POST", /^\/v1\/builds\/validate$/, (req, account) => {
      const body = parseBody(req);
      for (const key of ["game_id", "release_id", "platform", "entry_point"]) if (!isText(body[key]) || body[key] === "") throw new HttpError(400, `invalid ${key}`);
      for (const key of ["total_stored_size", "file_count"]) if (!Number.isInteger(body[key]) || body[key] < 0) throw new HttpError(400, `invalid ${key}`);
      ownedGame(account, body.game_id);
      if (usedBytes(account.account_id) + body.total_stored_size > quotaBytes) throw new HttpError(413, "This release would exceed your storage quota.");
      return json(200, { ok: true });
    }],
    ["PUT", /^\/v1\/chunks\/([0-9a-f]{64})$/, (req, account, [hash]) => {
      const bytes = bodyBytes(req);
      if (sha256Hex(bytes) !== hash) throw new HttpError(400, "chunk bytes do not match their hash");
      state.chunks.set(hash, bytes);
      return json(200, { stored: hash });
    }],
    ["GET", /^\/v1\/chunks\/([0-9a-f]{64})$/, (req, account, [hash], query) => {
      const gameId = query.get("game_id");
      if (!gameId || !state.games.has(gameId)) throw new HttpError(404, "unknown game");
      const bytes = state.chunks.get(hash);
      if (!bytes) throw new HttpError(404, "unknown chunk");
      return { status: 200, headers: { "Content-Type": "application/octet-stream" }, body: bytes };
    }],
    ["POST", /^\/v1\/releases$/, (req, account) => {
      const body = parseBody(req);
      for (const key of ["game_id", "release_id", "version_label", "description", "platform"]) if (!isText(body[key])) throw new HttpError(400, `invalid ${key}`);
      const manifest = body.manifest;
      if (typeof manifest !== "object" || manifest === null || !Array.isArray(manifest.chunks)) throw new HttpError(400, "invalid manifest");
      const game = ownedGame(account, body.game_id);
      if (game.releases.some((r) => r.release_id === body.release_id)) throw new HttpError(409, "release already exists");
      let size = 0;
      const counted = new Set();
      for (const chunk of manifest.chunks) {
        const hash = String(chunk?.stored_hash_hex ?? "").toLowerCase();
        if (!state.chunks.has(hash)) throw new HttpError(400, `Missing chunk '${hash}'`);
        if (!counted.has(hash)) size += state.chunks.byteLength(hash);
        counted.add(hash);
      }
      state.manifests.set(`${body.game_id}\n${body.release_id}`, manifest);
      game.releases.push({ release_id: body.release_id, version_label: body.version_label, total_stored_size: size, published_at: new Date().toISOString() });
      game.latest_release_id = body.release_id;
      changed = true;
      return json(201, { release_id: body.release_id });
    }],
  ];

  function control(method, path, request) {
    if (method === "POST" && path === "/__standin/reset") {
      for (const key of ["accounts", "games", "manifests", "chunks", "banners", "bannerTypes"]) state[key].clear();
      state.faults.length = 0;
      state.log.length = 0;
      return json(200, { ok: true });
    }
    if (method === "POST" && path === "/__standin/fault") {
      const fault = parseBody(request);
      state.faults.push({ times: 1, ...fault });
      return json(200, { ok: true });
    }
    if (method === "GET" && path === "/__standin/log") return json(200, state.log);
    return null;
  }

  /** request: { method, url (path and query), headers (lower-case names), body (bytes) } */
  function handle(request) {
    const method = String(request.method).toUpperCase();
    const url = requestUrl(request.url);
    if (url === null) return fail(400, "malformed request target");
    if (method === "OPTIONS") return { status: 204, headers: {}, body: "" };
    const limit = bodyLimit(method, url.pathname);
    if (bodyBytes(request).length > limit.bytes) return tooLarge(limit);
    let answer;
    try {
      answer =
        controls && url.pathname.startsWith("/__standin/")
          ? (control(method, url.pathname, request) ?? fail(404, "unknown control"))
          : serve(method, url, request);
    } catch (error) {
      answer = error instanceof HttpError ? fail(error.status, error.message) : fail(500, String(error?.message ?? error));
    }
    if (changed) {
      try {
        save();
      } catch (error) {
        return fail(500, `The stand-in backend could not save its data: ${error?.message ?? error}`);
      }
    }
    return answer;
  }

  function serve(method, url, request) {
    // Banner images are read by <img> and CSS, which send no token.
    const banner = /^\/v1\/banners\/([^/]+)$/.exec(url.pathname);
    if (method === "GET" && banner) {
      const gameId = decodeSegment(banner[1]);
      const bytes = state.bannerTypes.has(gameId) ? state.banners.get(gameId) : undefined;
      return bytes ? { status: 200, headers: { "Content-Type": state.bannerTypes.get(gameId) }, body: bytes } : fail(404, "no banner");
    }
    if (controls) state.log.push({ method, path: url.pathname + url.search, headers: { ...request.headers } });
    const fault = state.faults.find((f) => f.method === method && url.pathname.startsWith(f.path) && f.times > 0);
    if (fault) {
      fault.times -= 1;
      return { status: fault.status, headers: { ...jsonType }, body: JSON.stringify(fault.body ?? {}) };
    }
    return route(method, url, request);
  }

  function route(method, url, request) {
    for (const [routeMethod, pattern, run] of routes) {
      if (routeMethod !== method) continue;
      const match = pattern.exec(url.pathname);
      if (!match) continue;
      const params = match.slice(1).map(decodeSegment);
      return run(request, authenticate(request), params, url.searchParams);
    }
    return fail(404, `no route for ${method} ${url.pathname}`);
  }

  // Saves the changed catalogue. When that fails, the change is taken back
  // (the catalogue is read again from what was last saved) and the error
  // goes up, so that no answer reports a change that was not kept.
  function save() {
    changed = false;
    try {
      store.save(snapshot());
    } catch (error) {
      restore(store.load());
      throw error;
    }
  }

  return { handle, state };
}
