// An in-memory stand-in for the Quorvel backend, for tests of the launcher's
// page. It implements the page's API (accounts, catalogue, banners, build
// validation, chunks, releases) and accepts the page's local-development
// tokens ("dev:<uid>:<email>:<name>") as its sign-in; it never calls any other
// service. `handle` takes a plain request record and answers a plain response
// record, so tests can call it directly or through the HTTP server in
// server.mjs.
import { createHash } from "node:crypto";

const GiB = 1024 * 1024 * 1024;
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

function parseBody(request) {
  try {
    return JSON.parse(bodyBytes(request).toString("utf8"));
  } catch {
    throw new HttpError(400, "request body is not JSON");
  }
}

const isText = (v) => typeof v === "string";
const sha256Hex = (bytes) => createHash("sha256").update(bytes).digest("hex");

/**
 * options.publicBaseUrl: the address the backend is reached at (for banner URLs).
 * options.admins: e-mail addresses whose accounts get the role "admin".
 * options.quotaBytes: each account's storage quota (default 2 GiB).
 */
export function createStandinBackend(options = {}) {
  const state = {
    accounts: new Map(),
    games: new Map(), // game_id -> game record (catalogue order = insertion order)
    manifests: new Map(), // `${game_id}\n${release_id}` -> ReleaseManifest
    chunks: new Map(), // stored hash -> Uint8Array
    banners: new Map(), // game_id -> { type, bytes }
    faults: [], // injected failures: { method, path, status, body, times }
    log: [], // every request: { method, path, headers }
    bannerVersion: 0,
  };
  const admins = new Set((options.admins ?? []).map((e) => e.toLowerCase()));
  const quotaBytes = options.quotaBytes ?? 2 * GiB;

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
      return json(200, catalogEntry(game));
    }],
    ["DELETE", /^\/v1\/games\/([^/]+)$/, (req, account, [gameId]) => {
      ownedGame(account, gameId);
      state.games.delete(gameId);
      state.banners.delete(gameId);
      return json(200, { deleted: gameId });
    }],
    ["PUT", /^\/v1\/games\/([^/]+)\/banner$/, (req, account, [gameId]) => {
      const game = ownedGame(account, gameId);
      const type = req.headers["content-type"] ?? "";
      if (!imageTypes.has(type)) throw new HttpError(415, `unsupported banner type '${type}'`);
      state.banners.set(gameId, { type, bytes: bodyBytes(req) });
      state.bannerVersion += 1;
      const base = options.publicBaseUrl ?? "";
      game.banner_url = `${base}/v1/banners/${encodeURIComponent(gameId)}?v=${state.bannerVersion}`;
      return json(200, { banner_url: game.banner_url });
    }],
    ["DELETE", /^\/v1\/games\/([^/]+)\/releases\/([^/]+)$/, (req, account, [gameId, releaseId]) => {
      const game = ownedGame(account, gameId);
      const before = game.releases.length;
      game.releases = game.releases.filter((r) => r.release_id !== releaseId);
      if (game.releases.length === before) throw new HttpError(404, `no release '${releaseId}'`);
      state.manifests.delete(`${gameId}\n${releaseId}`);
      if (game.latest_release_id === releaseId) game.latest_release_id = game.releases.at(-1)?.release_id ?? null;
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
        if (!counted.has(hash)) size += state.chunks.get(hash).length;
        counted.add(hash);
      }
      state.manifests.set(`${body.game_id}\n${body.release_id}`, manifest);
      game.releases.push({ release_id: body.release_id, version_label: body.version_label, total_stored_size: size, published_at: new Date().toISOString() });
      game.latest_release_id = body.release_id;
      return json(201, { release_id: body.release_id });
    }],
  ];

  function control(method, path, request) {
    if (method === "POST" && path === "/__standin/reset") {
      for (const key of ["accounts", "games", "manifests", "chunks", "banners"]) state[key].clear();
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
    const method = request.method.toUpperCase();
    const url = new URL(request.url, "http://standin.invalid");
    if (method === "OPTIONS") return { status: 204, headers: {}, body: "" };
    if (url.pathname.startsWith("/__standin/")) return control(method, url.pathname, request) ?? fail(404, "unknown control");
    // Banner images are read by <img> and CSS, which send no token.
    const banner = /^\/v1\/banners\/([^/]+)$/.exec(url.pathname);
    if (method === "GET" && banner) {
      const stored = state.banners.get(decodeURIComponent(banner[1]));
      return stored ? { status: 200, headers: { "Content-Type": stored.type }, body: stored.bytes } : fail(404, "no banner");
    }
    state.log.push({ method, path: url.pathname + url.search, headers: { ...request.headers } });
    const fault = state.faults.find((f) => f.method === method && url.pathname.startsWith(f.path) && f.times > 0);
    if (fault) {
      fault.times -= 1;
      return { status: fault.status, headers: { ...jsonType }, body: JSON.stringify(fault.body ?? {}) };
    }
    try {
      for (const [routeMethod, pattern, run] of routes) {
        if (routeMethod !== method) continue;
        const match = pattern.exec(url.pathname);
        if (!match) continue;
        const params = match.slice(1).map((segment) => decodeURIComponent(segment));
        return run(request, authenticate(request), params, url.searchParams);
      }
      return fail(404, `no route for ${method} ${url.pathname}`);
    } catch (error) {
      if (error instanceof HttpError) return fail(error.status, error.message);
      return fail(500, String(error?.message ?? error));
    }
  }

  return { handle, state };
}
