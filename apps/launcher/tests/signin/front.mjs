// The one loopback address that the sign-in tests' pages are built for
// (their backend and, for the emulator's page, the sign-in emulator):
//   /__test/gapi.js      the stand-in of the service's loader script;
//   /v1/me, /v1/games    a backend with an account and an empty catalogue;
//   /v1/projects         a stand-in of the service's project-configuration
//                        endpoint, listing the default authorized domains;
//   anything else        passed on to the sign-in emulator, when there is
//                        one, with the internet's scripts in its pages
//                        replaced by the stand-in (or left out: fonts, styles).
import { readFileSync } from "node:fs";
import { createServer, request } from "node:http";

const gapiStandin = readFileSync(new URL("./gapi_standin.js", import.meta.url));

/** Starts the front on 127.0.0.1:port; `emulator` is the emulator's port, or null. */
export async function startFront({ port, emulator = null, projectId }) {
  const asked = [];
  const cors = (req) => ({
    "Access-Control-Allow-Origin": req.headers.origin ?? "*",
    "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "Authorization, Content-Type",
    "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    Vary: "Origin",
  });
  const json = (req, res, value) => {
    res.writeHead(200, { ...cors(req), "Content-Type": "application/json" });
    res.end(JSON.stringify(value));
  };

  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://front");
    asked.push({ method: req.method, path: url.pathname, origin: req.headers.origin ?? null, query: url.search });
    if (url.pathname === "/__test/gapi.js") {
      res.writeHead(200, { "Content-Type": "text/javascript" });
      return res.end(gapiStandin);
    }
    if (req.method === "OPTIONS" && (url.pathname.startsWith("/v1/") || emulator === null)) {
      res.writeHead(204, cors(req));
      return res.end();
    }
    if (url.pathname === "/v1/me")
      return json(req, res, { account: { account_id: "standin", display_name: null, r2_quota_bytes: 1 << 30, r2_used_bytes: 0, role: "creator" } });
    if (url.pathname === "/v1/games") return json(req, res, { games: [] });
    if (url.pathname === "/v1/projects")
      return json(req, res, { projectId, authorizedDomains: ["localhost", `${projectId}.firebaseapp.com`, `${projectId}.web.app`] });
    if (emulator === null) {
      res.writeHead(404, cors(req));
      return res.end();
    }
    pass(req, res);
  });

  function pass(req, res) {
    const headers = { ...req.headers, host: `127.0.0.1:${emulator}`, "accept-encoding": "identity" };
    const upstream = request({ host: "127.0.0.1", port: emulator, method: req.method, path: req.url, headers }, (answer) => {
      const type = answer.headers["content-type"] ?? "";
      if (!type.startsWith("text/html")) {
        res.writeHead(answer.statusCode, answer.headers);
        return answer.pipe(res);
      }
      const parts = [];
      answer.on("data", (part) => parts.push(part));
      answer.on("end", () => {
        const page = Buffer.concat(parts)
          .toString("utf8")
          .replaceAll("https://apis.google.com/js/api.js", "/__test/gapi.js")
          .replace(/<script[^>]+src="https:\/\/[^"]*"[^>]*><\/script>/g, "")
          .replace(/<link[^>]+href="https:\/\/[^"]*"[^>]*>/g, "");
        const { "content-length": _length, ...rest } = answer.headers;
        res.writeHead(answer.statusCode, { ...rest, "content-length": Buffer.byteLength(page) });
        res.end(page);
      });
    });
    upstream.on("error", () => {
      res.writeHead(502);
      res.end();
    });
    req.pipe(upstream);
  }

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return {
    asked,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}
