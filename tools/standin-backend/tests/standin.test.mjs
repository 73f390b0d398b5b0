// The stand-in backend keeping its data in a folder, and its HTTP server as
// scripts/run starts it.  node --test tools/standin-backend/tests/
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, request } from "node:http";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { bodyLimits, createStandinBackend } from "../backend.mjs";
import { folderInUseStatus, launcherDataRoot, portInUseStatus, standinDataDir, startStandinBackend } from "../server.mjs";
import { openFolderStore } from "../store.mjs";

const serverScript = fileURLToPath(new URL("../server.mjs", import.meta.url));
const startLauncherScript = fileURLToPath(new URL("../../../scripts/start-launcher", import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), "standin-test-"));
after(() => rmSync(scratch, { recursive: true, force: true }));
let folders = 0;
const freshFolder = () => join(scratch, `data-${++folders}`);

const token = "dev:uid_ann_quorvel_test:ann@quorvel.test:Ann";
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

function call(backend, method, url, body, headers = {}) {
  const bytes = body === undefined ? undefined : ArrayBuffer.isView(body) ? body : new TextEncoder().encode(JSON.stringify(body));
  const answer = backend.handle({ method, url, headers: { authorization: `Bearer ${token}`, ...headers }, body: bytes });
  const text = typeof answer.body === "string" ? answer.body : Buffer.from(answer.body).toString("latin1");
  return { status: answer.status, headers: answer.headers, text, json: () => JSON.parse(text) };
}

function publish(backend, gameId, releaseId, contents) {
  const chunks = contents.map((text) => {
    const bytes = Buffer.from(text);
    assert.equal(call(backend, "PUT", `/v1/chunks/${sha256(bytes)}`, bytes).status, 200);
    return { stored_hash_hex: sha256(bytes) };
  });
  const manifest = { game_id: gameId, release_id: releaseId, chunks };
  const body = { game_id: gameId, release_id: releaseId, version_label: releaseId, description: "", platform: "linux-x86_64", manifest };
  assert.equal(call(backend, "POST", "/v1/releases", body).status, 201);
  return manifest;
}

describe("a stand-in backend on a folder", () => {
  it("finds in the next run what was published in the last one", () => {
    const dir = freshFolder();
    const first = createStandinBackend({ publicBaseUrl: "http://127.0.0.1:1", store: openFolderStore(dir) });
    assert.equal(call(first, "POST", "/v1/games", { gameId: "game_moon", title: "Moon", tagline: "1.0", description: "d" }).status, 201);
    const manifest = publish(first, "game_moon", "rel_1", ["first chunk", "second chunk"]);
    publish(first, "game_moon", "rel_2", ["second chunk", "third chunk"]);
    const banner = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2]);
    assert.equal(call(first, "PUT", "/v1/games/game_moon/banner", banner, { "content-type": "image/png" }).status, 200);

    // A new backend on the same folder, as after a restart.
    const second = createStandinBackend({ publicBaseUrl: "http://127.0.0.1:1", store: openFolderStore(dir) });
    const [game] = call(second, "GET", "/v1/games").json().games;
    assert.deepEqual(
      { id: game.game_id, releases: game.releases.map((r) => [r.release_id, r.total_stored_size]), live: game.latest_release_id },
      { id: "game_moon", releases: [["rel_1", 23], ["rel_2", 23]], live: "rel_2" },
    );
    assert.match(game.banner_url, /^http:\/\/127\.0\.0\.1:1\/v1\/banners\/game_moon\?v=1$/);
    assert.deepEqual(call(second, "GET", "/v1/games/game_moon/manifest?release_id=rel_1").json(), { manifest });
    const chunk = call(second, "GET", `/v1/chunks/${sha256("first chunk")}?game_id=game_moon`);
    assert.equal(chunk.text, "first chunk");
    const image = call(second, "GET", "/v1/banners/game_moon");
    assert.equal(image.headers["Content-Type"], "image/png");
    assert.equal(image.text, banner.toString("latin1"));
    assert.equal(call(second, "GET", "/v1/me").json().account.r2_used_bytes, 46);

    // A deleted title goes with its banner, also for the run after.
    assert.equal(call(second, "DELETE", "/v1/games/game_moon").status, 200);
    const third = createStandinBackend({ store: openFolderStore(dir) });
    assert.deepEqual(call(third, "GET", "/v1/games").json().games, []);
    assert.equal(call(third, "GET", "/v1/banners/game_moon").status, 404);
  });

  it("refuses to start over data it cannot read, and leaves the file as it was", () => {
    const dir = freshFolder();
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "state.json"), "{ not json");
    assert.throws(() => createStandinBackend({ store: openFolderStore(dir) }), /state\.json is not the stand-in's data/);
    assert.equal(readFileSync(join(dir, "state.json"), "utf8"), "{ not json");
  });

  it("takes a change back when it cannot be saved, and says so", () => {
    const store = openFolderStore(freshFolder());
    const backend = createStandinBackend({ store });
    assert.equal(call(backend, "GET", "/v1/me").status, 200);
    const save = store.save;
    store.save = () => {
      throw new Error("No space left on device");
    };
    const refused = call(backend, "POST", "/v1/games", { gameId: "game_sun", title: "Sun", tagline: "", description: "" });
    assert.deepEqual([refused.status, refused.json().message], [500, "The stand-in backend could not save its data: No space left on device"]);
    store.save = save;
    assert.deepEqual(call(backend, "GET", "/v1/games").json().games, []);
  });

  it("removes the temporaries of writes that a killed run left, and nothing else", () => {
    const dir = freshFolder();
    const first = createStandinBackend({ store: openFolderStore(dir) });
    assert.equal(call(first, "POST", "/v1/games", { gameId: "game_moon", title: "Moon", tagline: "", description: "" }).status, 201);
    publish(first, "game_moon", "rel_1", ["a chunk"]);
    const hash = sha256("a chunk");
    const abandoned = ["state.json.0123456789ab.tmp", `chunks/${hash}.abcdef012345.tmp`, "banners/game_moon.aaaaaaaaaaaa.tmp"];
    const others = ["notes.txt", "state.json.tmp", "chunks/readme.tmp", `chunks/${hash}.xyz.tmp`, "banners/game_moon.0123456789ab.tmp.keep"];
    for (const name of [...abandoned, ...others]) writeFileSync(join(dir, name), "left behind");

    const second = createStandinBackend({ store: openFolderStore(dir) });
    assert.deepEqual(abandoned.filter((name) => existsSync(join(dir, name))), []);
    assert.deepEqual(others.filter((name) => existsSync(join(dir, name))), others);
    assert.equal(call(second, "GET", `/v1/chunks/${hash}?game_id=game_moon`).text, "a chunk");
    assert.deepEqual(readdirSync(join(dir, "chunks")).sort(), [hash, `${hash}.xyz.tmp`, "readme.tmp"].sort());
  });

  it("keeps its test controls off, so that no request can wipe the data", () => {
    const backend = createStandinBackend({ store: openFolderStore(freshFolder()) });
    assert.equal(call(backend, "POST", "/v1/games", { gameId: "game_sun", title: "Sun", tagline: "", description: "" }).status, 201);
    for (const [method, path] of [["POST", "/__standin/reset"], ["POST", "/__standin/fault"], ["GET", "/__standin/log"]]) {
      assert.equal(call(backend, method, path, {}).status, 404, path);
    }
    assert.equal(call(backend, "GET", "/v1/games").json().games.length, 1);
  });
});

describe("request bodies", () => {
  // Each limit by a request of its kind: at the limit it is handled, a byte
  // above it is refused before anything else.
  const register = (size) => {
    const text = JSON.stringify({ gameId: "game_big", title: "Big", tagline: "", description: "" });
    return Buffer.from(text.slice(0, -1) + `, "padding": "${"x".repeat(size - text.length - 15)}"}`);
  };
  const cases = [
    ["a chunk", "PUT", `/v1/chunks/${"0".repeat(64)}`, (size) => Buffer.alloc(size), bodyLimits.chunk.bytes, "A chunk may be at most 67112960 bytes."],
    ["a banner", "PUT", "/v1/games/game_sun/banner", (size) => Buffer.alloc(size), bodyLimits.banner.bytes, "A banner image may be at most 16 MiB."],
    ["a title registration", "POST", "/v1/games", register, bodyLimits.json.bytes, "A request body may be at most 1 MiB."],
    ["a release registration", "POST", "/v1/releases", (size) => Buffer.alloc(size, 0x20), bodyLimits.release.bytes, "A release registration may be at most 128 MiB."],
  ];
  for (const [name, method, path, body, limit, message] of cases) {
    it(`refuses ${name} above ${limit} bytes`, () => {
      const backend = createStandinBackend();
      assert.equal(call(backend, "POST", "/v1/games", { gameId: "game_sun", title: "Sun", tagline: "", description: "" }).status, 201);
      const atLimit = body(limit);
      assert.equal(atLimit.length, limit);
      assert.notEqual(call(backend, method, path, atLimit, { "content-type": "image/png" }).status, 413);
      const above = call(backend, method, path, body(limit + 1), { "content-type": "image/png" });
      assert.deepEqual([above.status, above.json().message], [413, message]);
    });
  }

  it("answers a body that is not a JSON object with 400", () => {
    const backend = createStandinBackend();
    for (const text of ["null", "[]", "7", '"text"', "{ not json"]) {
      const answer = call(backend, "POST", "/v1/games", Buffer.from(text));
      assert.equal(answer.status, 400, text);
    }
  });
});

describe("the launcher's data folder", () => {
  const cwd = join(scratch, "work");
  mkdirSync(cwd, { recursive: true });
  const portableCwd = join(scratch, "portable");
  mkdirSync(join(portableCwd, ".quorvel-local"), { recursive: true });
  const cases = [
    ["XDG_DATA_HOME when absolute", { XDG_DATA_HOME: "/data", HOME: "/home/ann" }, cwd, "/data/Quorvel"],
    ["~/.local/share when XDG_DATA_HOME is relative", { XDG_DATA_HOME: "data", HOME: "/home/ann" }, cwd, "/home/ann/.local/share/Quorvel"],
    ["~/.local/share when XDG_DATA_HOME is empty", { XDG_DATA_HOME: "", HOME: "/home/ann" }, cwd, "/home/ann/.local/share/Quorvel"],
    ["the working folder's .quorvel-local without either", {}, cwd, join(cwd, ".quorvel-local")],
    ["a .quorvel-local folder before everything", { XDG_DATA_HOME: "/data" }, portableCwd, join(portableCwd, ".quorvel-local")],
  ];
  for (const [name, env, dir, expected] of cases) it(name, () => assert.equal(launcherDataRoot(env, dir), expected));
});

function httpCall(url, headers) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method: "GET", headers }, (res) => {
      const parts = [];
      res.on("data", (part) => parts.push(part));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(parts).toString() }));
    });
    req.on("error", reject);
    req.end();
  });
}

describe("the stand-in's server", () => {
  it("answers only its own host name, and only the allowed page origins", async () => {
    const server = await startStandinBackend({ dataDir: freshFolder(), allowedOrigins: ["http://localhost"] });
    try {
      const host = new URL(server.url).host;
      const auth = { Authorization: `Bearer ${token}` };
      const mine = await httpCall(`${server.url}/v1/games`, { ...auth, Host: host, Origin: "http://localhost" });
      assert.equal(mine.status, 200);
      assert.equal(mine.headers["access-control-allow-origin"], "http://localhost");
      for (const near of ["http://localhost:8080", "app://localhost", "https://localhost"])
        assert.equal((await httpCall(`${server.url}/v1/games`, { ...auth, Host: host, Origin: near })).status, 403, near);
      assert.equal((await httpCall(`${server.url}/v1/games`, { ...auth, Host: host })).status, 200);
      assert.equal((await httpCall(`${server.url}/v1/games`, { ...auth, Host: host, Origin: "https://elsewhere.example" })).status, 403);
      assert.equal((await httpCall(`${server.url}/v1/games`, { ...auth, Host: `elsewhere.example:${new URL(server.url).port}` })).status, 421);
    } finally {
      await server.close();
    }
  });

  it("ends soon after the process that started it, however that ended", { timeout: 60_000 }, async () => {
    // The shell starts the stand-in, then waits, and is killed once the stand-in listens.
    const script = `"${process.execPath}" "${serverScript}" --port 0 --exit-with-parent $$ & read line`;
    const parent = spawn("sh", ["-c", script], { stdio: ["pipe", "pipe", "inherit"] });
    let output = "";
    parent.stdout.on("data", (part) => (output += part));
    const ended = new Promise((resolve) => parent.stdout.on("end", resolve));
    const url = await waitForOutput(parent.stdout, () => /^stand-in backend at (http:\/\/127\.0\.0\.1:\d+)$/m.exec(output)?.[1]);
    parent.kill("SIGKILL");
    // The output ends when its last writer, the stand-in, has gone.
    await ended;
    await assert.rejects(httpCall(`${url}/v1/games`, {}), { code: "ECONNREFUSED" });
  });

  it("ends at once when the process that started it ended before it looked", { timeout: 60_000 }, async () => {
    // Named a parent that is not its own, as one that ended meanwhile and left it to another is.
    const parent = spawn(process.execPath, [serverScript, "--port", "0", "--exit-with-parent", String(process.ppid)], { stdio: ["ignore", "pipe", "pipe"] });
    const { code, errors } = await finished(parent);
    assert.deepEqual([code, errors], [0, ""]);
  });

  it("says so when its port is taken, and leaves its own folder as it was", async () => {
    const taken = await startStandinBackend({ dataDir: freshFolder() });
    try {
      const port = new URL(taken.url).port;
      const dir = freshFolder();
      mkdirSync(dir, { recursive: true });
      // What a killed run left, which only a stand-in that starts may tidy.
      const abandoned = join(dir, "state.json.0123456789ab.tmp");
      writeFileSync(abandoned, "");
      const { code, errors } = await finished(spawn(process.execPath, [serverScript, "--port", port, "--data", dir], { stdio: ["ignore", "ignore", "pipe"] }));
      assert.equal(code, portInUseStatus);
      assert.equal(errors.trim(), `The stand-in backend could not start: 127.0.0.1:${port} is already in use`);
      assert.ok(existsSync(abandoned));
    } finally {
      await taken.close();
    }
  });

  it("keeps its data folder to itself while it runs, and leaves no lock behind when it is killed", { timeout: 60_000 }, async () => {
    const dir = freshFolder();
    const auth = { Authorization: `Bearer ${token}` };
    const register = (url, gameId) => httpSend(`${url}/v1/games`, "POST", auth, { gameId, title: gameId, tagline: "", description: "" });
    const titles = async (url) => JSON.parse((await httpCall(`${url}/v1/games`, auth)).text).games.map((g) => g.game_id);
    const first = await spawnServer(["--data", dir]);
    try {
      assert.equal((await register(first.url, "game_moon")).status, 201);
      // A write of the running stand-in, under way.
      const writing = join(dir, "state.json.0123456789ab.tmp");
      writeFileSync(writing, "");
      const before = folderSnapshot(dir);

      // A second on another port, as a second launcher on the same data folder starts it.
      const second = spawn(process.execPath, [serverScript, "--port", "0", "--data", dir, "--exit-with-parent", String(process.pid)], { stdio: ["ignore", "pipe", "pipe"] });
      let printed = "";
      second.stdout.on("data", (part) => (printed += part));
      const { code, errors } = await finished(second);
      assert.equal(code, folderInUseStatus);
      assert.equal(errors.trim(), `The stand-in backend could not start: its data folder ${dir} is in use by another launcher or stand-in backend that is running`);
      assert.equal(printed, "");
      assert.deepEqual(folderSnapshot(dir), before);

      // The first goes on, and what it is given is kept.
      assert.equal((await register(first.url, "game_sun")).status, 201);
      assert.deepEqual(await titles(first.url), ["game_moon", "game_sun"]);
      rmSync(writing);
    } finally {
      await first.stop("SIGKILL");
    }
    // Killed with no chance to let go: the kernel has released its lock.
    const next = await spawnServer(["--data", dir]);
    try {
      assert.deepEqual(await titles(next.url), ["game_moon", "game_sun"]);
    } finally {
      await next.stop();
    }
  });

  it("tells a second start of the launcher what keeps it from starting and what to do", async () => {
    const cases = [
      [
        "a program on its port",
        "port",
        (port) => `The stand-in backend could not start: 127.0.0.1:${port} is already in use`,
        (port) =>
          `The launcher was not started: the stand-in backend's port 127.0.0.1:${port} is taken, by another program or by a launcher ` +
          "with a data folder of its own. Close it, or start this one on another port: QUORVEL_STANDIN_PORT=<port> ./scripts/run " +
          "(no other launcher uses this one's data folder, and its stand-in keeps the folder to itself).",
      ],
      [
        "a launcher on its data folder",
        "folder",
        (_, dir) => `The stand-in backend could not start: its data folder ${dir} is in use by another launcher or stand-in backend that is running`,
        () =>
          "The launcher was not started: a launcher that is already running uses the same data folder (its stand-in backend keeps " +
          "the folder until the launcher closes). Close that launcher first. To run a second launcher beside it, give this one a " +
          "data folder and a port of its own, from a working folder without .quorvel-local: XDG_DATA_HOME=<folder> " +
          "QUORVEL_STANDIN_PORT=<port> ./scripts/run.",
      ],
    ];
    for (const [name, holds, standinLine, advice] of cases) {
      const home = freshFolder();
      mkdirSync(home, { recursive: true });
      const env = { ...process.env, HOME: home };
      delete env.XDG_DATA_HOME;
      const dir = standinDataDir(env, home);
      // The one that was there first: a program on a port, or a stand-in keeping the folder (on another port).
      const other = createServer();
      await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
      const kept = holds === "folder" ? await startStandinBackend({ dataDir: dir }) : null;
      const port = holds === "port" ? other.address().port : await freePort();
      try {
        const { code, errors } = await finished(spawn(startLauncherScript, ["--standin-port", String(port), "true"], { cwd: home, env, stdio: ["ignore", "ignore", "pipe"] }));
        assert.equal(code, 1, name);
        const lines = errors.trim().split("\n");
        assert.equal(lines[0], standinLine(port, dir), name);
        assert.equal(lines.slice(1).join("\n"), advice(port), name);
      } finally {
        other.close();
        await kept?.close();
      }
    }
  });

  it("answers every malformed request target with 400 and goes on", { timeout: 30_000 }, async () => {
    const standin = await spawnServer();
    try {
      const auth = `Authorization: Bearer ${token}`;
      const port = new URL(standin.url).port;
      const requests = [
        "GET //[ HTTP/1.1",
        "GET http://[ HTTP/1.1",
        "GET //a:b@c:99999/ HTTP/1.1",
        `GET //elsewhere.example/v1/games HTTP/1.1\r\n${auth}`,
        "GET * HTTP/1.1",
        "OPTIONS * HTTP/1.1",
        `GET http://127.0.0.1:${port}/v1/games HTTP/1.1\r\n${auth}`,
        "GET /v1/banners/%E0%A4%A HTTP/1.1",
        `DELETE /v1/games/%ZZ HTTP/1.1\r\n${auth}`,
        "GET /a\x01b HTTP/1.1",
        "GET /a b HTTP/1.1",
        "GET HTTP/1.1",
        "GET / HTTP/9.9",
        `POST /v1/games HTTP/1.1\r\n${auth}\r\nContent-Length: 4\r\n\r\nnull`,
      ];
      for (const head of requests) {
        const [line, ...rest] = head.split("\r\n\r\n")[0].split("\r\n");
        const body = head.split("\r\n\r\n")[1] ?? "";
        const text = [line, `Host: 127.0.0.1:${port}`, ...rest, "Connection: close", "", body].join("\r\n");
        const status = await rawStatus(port, text);
        assert.equal(status, 400, JSON.stringify(head));
      }
      assert.equal((await httpCall(`${standin.url}/v1/games`, { Authorization: `Bearer ${token}` })).status, 200);
      assert.equal(standin.exitCode(), null);
    } finally {
      await standin.stop();
    }
  });

  it("refuses a body above its limit before reading the rest", { timeout: 30_000 }, async () => {
    const standin = await spawnServer();
    try {
      // Declared: the answer comes while almost all of the body is still unsent.
      const chunk = await sendPartly(`${standin.url}/v1/chunks/${"0".repeat(64)}`, "PUT", { "Content-Length": String(512 * 1024 * 1024) }, 64 * 1024);
      assert.deepEqual(chunk, { status: 413, message: "A chunk may be at most 67112960 bytes.", connection: "close" });
      // Sent in pieces without a length: refused once it has grown beyond the limit.
      const title = await sendPartly(`${standin.url}/v1/games`, "POST", {}, bodyLimits.json.bytes + 64 * 1024);
      assert.deepEqual(title, { status: 413, message: "A request body may be at most 1 MiB.", connection: "close" });
      const games = await httpCall(`${standin.url}/v1/games`, { Authorization: `Bearer ${token}` });
      assert.deepEqual(JSON.parse(games.text).games, []);
      assert.equal(standin.exitCode(), null);
    } finally {
      await standin.stop();
    }
  });

  it("keeps a refused upload's connection until the client has sent the rest, so that the client reads the answer", { timeout: 120_000 }, async () => {
    // Kept open longer than the stand-in's second, so that even a machine
    // too busy to read the rest within a second shows what is kept.
    const standin = await startStandinBackend({ linger: 60_000 });
    try {
      const port = Number(new URL(standin.url).port);
      const head = (line, fields) => [`${line} HTTP/1.1`, `Host: 127.0.0.1:${port}`, `Authorization: Bearer ${token}`, ...fields, "", ""].join("\r\n");
      // What still comes after the refusal: more than a server reads at
      // once, so that a connection closed at the answer has bytes unread.
      const rest = 8 * 1024 * 1024;
      const cases = [
        // Refused by its declared length, before any of the body is read.
        ["declared", head(`PUT /v1/chunks/${"0".repeat(64)}`, [`Content-Length: ${bodyLimits.chunk.bytes + rest}`]), Buffer.alloc(rest), "A chunk may be at most 67112960 bytes."],
        // Refused once it has grown beyond the limit, with the rest still coming.
        ["grown", head("POST /v1/games", ["Transfer-Encoding: chunked", "Content-Type: application/json"]), chunked(bodyLimits.json.bytes + rest), "A request body may be at most 1 MiB."],
      ];
      for (const [name, request, body, message] of cases) {
        for (let attempt = 1; attempt <= 3; attempt++) {
          const outcome = await refusedUpload(port, request, body);
          assert.deepEqual(outcome, { status: 413, message, error: null }, `${name}, attempt ${attempt}`);
        }
      }
    } finally {
      await standin.close();
    }
  });
});

/** `size` spaces as the pieces of a chunked body (64 KiB each), with its last piece. */
function chunked(size) {
  const piece = Buffer.alloc(64 * 1024, 0x20);
  const parts = [];
  for (let left = size; left > 0; left -= piece.length) {
    const part = piece.subarray(0, Math.min(left, piece.length));
    parts.push(Buffer.from(`${part.length.toString(16)}\r\n`), part, Buffer.from("\r\n"));
  }
  parts.push(Buffer.from("0\r\n\r\n"));
  return Buffer.concat(parts);
}

/**
 * Sends a request's head and then its whole body at once, as a client that
 * does not wait for an early answer does; answers the reply's status and
 * message, and the error that ended the connection (null for a clean close:
 * a connection closed with bytes unread is reset instead).
 */
function refusedUpload(port, head, body) {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    let reply = Buffer.alloc(0);
    let error = null;
    socket.on("data", (part) => (reply = Buffer.concat([reply, part])));
    socket.on("error", (e) => (error = e.code ?? String(e)));
    socket.on("close", () => {
      const text = reply.toString("latin1");
      const status = Number(/^HTTP\/1\.1 (\d{3}) /.exec(text)?.[1] ?? 0);
      // The answer's one JSON object, whether or not its body came in chunks.
      const json = /\{[^\r\n]*\}/.exec(text.slice(text.indexOf("\r\n\r\n")))?.[0];
      resolve({ status, message: json === undefined ? null : JSON.parse(json).message, error });
    });
    socket.write(head, "latin1");
    socket.end(body);
  });
}

/** Waits until `found()` answers something as `stream` brings more; answers that, or fails once the stream ends. */
function waitForOutput(stream, found) {
  return new Promise((resolve, reject) => {
    const look = () => {
      const value = found();
      if (value === undefined) return;
      stream.off("data", look);
      resolve(value);
    };
    stream.on("data", look);
    stream.on("end", () => reject(new Error("the output ended first")));
  });
}

/** Waits for a child's end: its exit code and what it wrote to standard error. */
async function finished(child) {
  let errors = "";
  child.stderr.on("data", (part) => (errors += part));
  const code = await new Promise((resolve) => child.on("exit", resolve));
  return { code, errors };
}

/** server.mjs in a process of its own on a free port, in memory unless `args` give it a folder. */
async function spawnServer(args = []) {
  const child = spawn(process.execPath, [serverScript, "--port", "0", ...args], { stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  const url = await new Promise((resolve, reject) => {
    child.stdout.on("data", (part) => {
      output += part;
      const found = /^stand-in backend at (http:\/\/127\.0\.0\.1:\d+)$/m.exec(output);
      if (found) resolve(found[1]);
    });
    child.on("exit", () => reject(new Error(`the stand-in ended before it listened: ${output}`)));
  });
  return {
    url,
    exitCode: () => child.exitCode,
    stop: (signal = "SIGTERM") => {
      if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
      const exited = new Promise((resolve) => child.on("exit", resolve));
      child.kill(signal);
      return exited;
    },
  };
}

/** A loopback port that was free a moment ago. */
function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Every file below `dir` with its bytes, by path. */
function folderSnapshot(dir, under = "") {
  const files = {};
  for (const entry of readdirSync(join(dir, under), { withFileTypes: true })) {
    const path = join(under, entry.name);
    if (entry.isDirectory()) Object.assign(files, folderSnapshot(dir, path));
    else files[path] = readFileSync(join(dir, path)).toString("base64");
  }
  return files;
}

/** Sends a JSON body; answers the status and the answer's text. */
function httpSend(url, method, headers, value) {
  return new Promise((resolve, reject) => {
    const body = Buffer.from(JSON.stringify(value));
    const req = request(url, { method, headers: { ...headers, "Content-Type": "application/json", "Content-Length": body.length } }, (res) => {
      const parts = [];
      res.on("data", (part) => parts.push(part));
      res.on("end", () => resolve({ status: res.statusCode, text: Buffer.concat(parts).toString() }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

/** Sends `text` as it stands and answers the status of the reply (0 when the connection ended without one). */
function rawStatus(port, text) {
  return new Promise((resolve, reject) => {
    const socket = connect(Number(port), "127.0.0.1", () => socket.write(text, "latin1"));
    let reply = "";
    socket.on("data", (part) => (reply += part.toString("latin1")));
    socket.on("close", () => resolve(Number(/^HTTP\/1\.1 (\d{3}) /.exec(reply)?.[1] ?? 0)));
    socket.on("error", reject);
  });
}

/**
 * Sends `bytes` zero bytes of a body (in 16 KiB pieces, waiting for each to
 * be taken) and never ends it: answers the reply's status, message and
 * Connection header, which must come while the body is still open.
 */
function sendPartly(url, method, headers, bytes) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers: { Authorization: `Bearer ${token}`, ...headers } }, (res) => {
      const parts = [];
      res.on("data", (part) => parts.push(part));
      res.on("end", () => resolve({ status: res.statusCode, message: JSON.parse(Buffer.concat(parts).toString()).message, connection: res.headers.connection }));
    });
    req.on("error", reject);
    const piece = Buffer.alloc(16 * 1024);
    let sent = 0;
    const more = () => {
      while (sent < bytes) {
        sent += piece.length;
        if (!req.write(piece)) return req.once("drain", more);
      }
    };
    more();
  });
}
