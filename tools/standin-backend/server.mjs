// The stand-in backend as an HTTP server on the loopback interface.
//   node tools/standin-backend/server.mjs [--port 8787] [--admin someone@example.com]
// With --static DIR it also serves a built page from DIR on a second port
// (--static-port, default port + 1), falling back to DIR/index.html.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";
import { pathToFileURL } from "node:url";
import { corsHeaders, createStandinBackend } from "./backend.mjs";

function readRequestBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on("data", (part) => parts.push(part));
    req.on("end", () => resolve(Buffer.concat(parts)));
    req.on("error", reject);
  });
}

/** Starts the backend on 127.0.0.1; answers { url, backend, close }. */
export async function startStandinBackend({ port = 0, admins = [] } = {}) {
  let backend;
  const server = createServer(async (req, res) => {
    const body = await readRequestBody(req);
    const headers = Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(", ") : (v ?? "")]));
    const answer = backend.handle({ method: req.method ?? "GET", url: req.url ?? "/", headers, body });
    res.writeHead(answer.status, { ...corsHeaders, ...answer.headers });
    res.end(answer.body);
  });
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  backend = createStandinBackend({ publicBaseUrl: url, admins });
  return { url, backend, close: () => new Promise((resolve) => server.close(resolve)) };
}

const mediaTypes = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

/** Serves a built page from `dir` on 127.0.0.1, any unknown path answering index.html. */
export async function startStaticServer({ dir, port = 0 }) {
  const root = normalize(dir + sep);
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://page.invalid").pathname);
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
  });
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const args = process.argv.slice(2);
  const value = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const port = Number(value("--port") ?? 8787);
  const admins = args.flatMap((a, i) => (args[i - 1] === "--admin" ? [a] : []));
  const { url } = await startStandinBackend({ port, admins });
  console.log(`stand-in backend at ${url}`);
  const dir = value("--static");
  if (dir) {
    const page = await startStaticServer({ dir, port: Number(value("--static-port") ?? port + 1) });
    console.log(`page at ${page.url}`);
  }
}
