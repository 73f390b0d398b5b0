// The stand-in backend as an HTTP server on the loopback interface.
//   node tools/standin-backend/server.mjs [--port 8787] [--admin someone@example.com]
//        [--data DIR | --launcher-data] [--allow-origin ORIGIN]... [--exit-with-parent PID]
// In memory unless given a data folder: --data DIR, or --launcher-data for
// "standin-backend" in the launcher's data folder (the folder the launcher
// started in the same working folder and environment would use).
// --allow-origin limits the pages whose requests it answers to those origins;
// --exit-with-parent ends it once the process that started it, PID, has ended.
// With --static DIR it also serves a built page from DIR on a second port
// (--static-port, default port + 1), falling back to DIR/index.html.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { statSync } from "node:fs";
import { extname, isAbsolute, join, normalize, sep } from "node:path";
import { pathToFileURL } from "node:url";
import { bodyLimit, corsHeaders, createStandinBackend, requestUrl, tooLarge } from "./backend.mjs";
import { FolderInUseError, lockDataFolder } from "./folderLock.mjs";
import { openFolderStore } from "./store.mjs";

/** The exit status of a start refused because the port is taken (scripts/start-launcher tells it apart). */
export const portInUseStatus = 3;

/** The exit status of a start refused because another stand-in keeps the data folder (scripts/start-launcher tells it apart). */
export const folderInUseStatus = 4;

/**
 * The request's body, or null once it has grown beyond `limit` bytes (or
 * says in its Content-Length that it will): the rest is then left unread.
 */
function readRequestBody(req, limit) {
  return new Promise((resolve, reject) => {
    if (Number(req.headers["content-length"] ?? 0) > limit) return resolve(null);
    const parts = [];
    let size = 0;
    const onData = (part) => {
      size += part.length;
      if (size > limit) {
        req.off("data", onData);
        req.pause();
        resolve(null);
      } else {
        parts.push(part);
      }
    };
    req.on("data", onData);
    req.on("end", () => resolve(Buffer.concat(parts)));
    req.on("error", reject);
  });
}

/** How long a refused request's connection stays open after the answer, reading and dropping what still comes. */
const lingerMs = 1000;

/**
 * The connection of a request answered before its body was read closes
 * with bytes still coming; a socket closed with bytes unread is reset, and
 * the reset can reach the client before it has read the answer. So once the
 * answer is sent, what the client still sends is read and dropped for a
 * moment before the socket goes, as HTTP servers linger on a close.
 */
function lingerAfterAnswer(req, res, linger) {
  const socket = res.socket;
  if (!socket || typeof socket.destroySoon !== "function") return;
  socket.destroySoon = function lingeringClose() {
    if (this.writable) this.end();
    setTimeout(() => this.destroy(), linger).unref();
  };
  req.resume();
}

function isDirectory(path) {
  try {
    return statSync(path).isDirectory();
  } catch {
    return false;
  }
}

/**
 * The launcher's data folder, by the launcher's own rule: ".quorvel-local" in
 * the working folder when that is a folder (portable mode); else "Quorvel" in
 * XDG_DATA_HOME when that is an absolute path, or in ~/.local/share; else
 * ".quorvel-local" anyway.
 */
export function launcherDataRoot(env = process.env, cwd = process.cwd()) {
  const portable = join(cwd, ".quorvel-local");
  if (isDirectory(portable)) return portable;
  const dataHome = env.XDG_DATA_HOME;
  if (dataHome && isAbsolute(dataHome)) return join(dataHome, "Quorvel");
  if (env.HOME) return join(env.HOME, ".local", "share", "Quorvel");
  return portable;
}

/** The stand-in's own folder inside the launcher's data folder. */
export const standinDataDir = (env = process.env, cwd = process.cwd()) => join(launcherDataRoot(env, cwd), "standin-backend");

/**
 * Starts the backend on 127.0.0.1; answers { url, backend, close, unlocked }.
 * dataDir: keep the data there (store.mjs) instead of in memory. The folder
 *   is locked first (folderLock.mjs) and kept locked until close(): while
 *   another process keeps it, the start fails at once with FolderInUseError,
 *   before anything in it is read or touched. `unlocked` says why a folder is
 *   used without the lock (a file system without locks), else it is null.
 * allowedOrigins: when given, a request that carries an Origin header is
 *   answered only when it is one of these, and the CORS headers name it.
 * Requests whose Host is not this loopback address and port are refused
 * either way, so that no other site can reach it under its own name.
 * linger: how long the connection of a request refused before its body was
 *   read stays open after the answer (tests give it longer, to stand a
 *   machine so busy that a second passes between two reads).
 */
export async function startStandinBackend({ port = 0, admins = [], dataDir, allowedOrigins, linger = lingerMs } = {}) {
  let backend;
  let hosts = new Set();
  const server = createServer(answeringFaults(async (req, res) => {
    const origin = req.headers.origin;
    if (!hosts.has(req.headers.host ?? "")) return refuse(res, 421, "unknown host");
    if (allowedOrigins && origin !== undefined && !allowedOrigins.includes(origin)) return refuse(res, 403, "origin not allowed");
    const cors = allowedOrigins ? { ...corsHeaders, "Access-Control-Allow-Origin": origin ?? allowedOrigins[0], Vary: "Origin" } : corsHeaders;
    const method = req.method ?? "GET";
    const url = requestUrl(req.url);
    if (url === null) return refuse(res, 400, "malformed request target", cors);
    const limit = bodyLimit(method, url.pathname);
    let body;
    try {
      body = await readRequestBody(req, limit.bytes);
    } catch {
      return;
    }
    if (body === null) {
      // Refused before the rest is read; the connection goes with the answer.
      const refusal = tooLarge(limit);
      lingerAfterAnswer(req, res, linger);
      res.writeHead(refusal.status, { ...cors, ...refusal.headers, Connection: "close" });
      return res.end(refusal.body);
    }
    const headers = Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(", ") : (v ?? "")]));
    const answer = backend.handle({ method, url: req.url, headers, body });
    res.writeHead(answer.status, { ...cors, ...answer.headers });
    res.end(answer.body);
  }));
  // The folder first: the stand-in that holds its lock is the only one that
  // reads it, writes it and tidies it. A start refused for the port then
  // leaves a folder alone that no running stand-in keeps.
  const lock = dataDir === undefined ? null : lockDataFolder(dataDir);
  const release = () => lock?.release();
  try {
    await new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(port, "127.0.0.1", resolve);
    });
  } catch (error) {
    release();
    throw error;
  }
  const bound = server.address().port;
  hosts = new Set([`127.0.0.1:${bound}`, `localhost:${bound}`]);
  const url = `http://127.0.0.1:${bound}`;
  try {
    const store = dataDir === undefined ? undefined : openFolderStore(dataDir);
    backend = createStandinBackend({ publicBaseUrl: url, admins, store });
  } catch (error) {
    server.close();
    release();
    throw error;
  }
  const close = () => new Promise((resolve) => server.close(resolve)).then(release);
  return { url, backend, close, unlocked: lock && !lock.held ? lock.reason : null };
}

function refuse(res, status, message, headers = {}) {
  res.writeHead(status, { ...headers, "Content-Type": "application/json" });
  res.end(JSON.stringify({ message }));
}

/** A request handler whose own faults are answered with status 500: no request ends the process. */
function answeringFaults(handler) {
  return async (req, res) => {
    try {
      await handler(req, res);
    } catch (error) {
      if (!res.headersSent) refuse(res, 500, String(error?.message ?? error));
      else res.destroy();
    }
  };
}

const mediaTypes = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

/** Serves a built page from `dir` on 127.0.0.1, any unknown path answering index.html. */
export async function startStaticServer({ dir, port = 0 }) {
  const root = normalize(dir + sep);
  const server = createServer(answeringFaults(async (req, res) => {
    let path;
    try {
      path = decodeURIComponent(requestUrl(req.url)?.pathname ?? "");
    } catch {
      path = "";
    }
    if (path === "") return refuse(res, 400, "malformed request target");
    let file = normalize(join(root, path));
    if (!file.startsWith(root) || path === "/") file = join(root, "index.html");
    let bytes;
    try {
      bytes = await readFile(file);
    } catch {
      file = join(root, "index.html");
      bytes = await readFile(file);
    }
    res.writeHead(200, { "Content-Type": mediaTypes[extname(file)] ?? "application/octet-stream" });
    res.end(bytes);
  }));
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Ends this process soon after its parent, the process `parent` that
// started it, has ended, however that ended: an orphan is given another
// parent, which process.ppid (read afresh each time) shows. Unlike a process
// id, the change cannot be missed for a new process that took the old id.
// The parent names itself: one that ended while this process was still
// starting (on a busy machine, that can take seconds) is then seen at once,
// where the parent this process found first would be the one it inherited.
function exitWithParent(parent) {
  const check = () => {
    if (process.ppid !== parent) process.exit(0);
  };
  check();
  setInterval(check, 250).unref();
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const args = process.argv.slice(2);
  const value = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const all = (name) => args.flatMap((a, i) => (args[i - 1] === name ? [a] : []));
  const port = Number(value("--port") ?? 8787);
  const dataDir = args.includes("--launcher-data") ? standinDataDir() : value("--data");
  const origins = all("--allow-origin");
  if (args.includes("--exit-with-parent")) {
    const parent = Number(value("--exit-with-parent"));
    if (!Number.isSafeInteger(parent) || parent <= 0) {
      console.error("The stand-in backend could not start: --exit-with-parent needs the process id of the process that starts it");
      process.exit(1);
    }
    exitWithParent(parent);
  }
  let started;
  try {
    started = await startStandinBackend({ port, admins: all("--admin"), dataDir, allowedOrigins: origins.length > 0 ? origins : undefined });
  } catch (error) {
    const portInUse = error?.code === "EADDRINUSE";
    const folderInUse = error instanceof FolderInUseError;
    const reason = portInUse ? `127.0.0.1:${port} is already in use` : (error?.message ?? String(error));
    const where = dataDir !== undefined && !portInUse && !folderInUse ? ` (its data: ${dataDir})` : "";
    console.error(`The stand-in backend could not start${where}: ${reason}`);
    process.exit(portInUse ? portInUseStatus : folderInUse ? folderInUseStatus : 1);
  }
  if (started.unlocked !== null) {
    console.error(`The stand-in backend could not lock its data folder (${started.unlocked}); it uses the folder without the lock, so start no second stand-in on it.`);
  }
  if (dataDir !== undefined) console.log(`stand-in backend keeps its data in ${dataDir}`);
  console.log(`stand-in backend at ${started.url}`);
  const dir = value("--static");
  if (dir) {
    const page = await startStaticServer({ dir, port: Number(value("--static-port") ?? port + 1) });
    console.log(`page at ${page.url}`);
  }
}
