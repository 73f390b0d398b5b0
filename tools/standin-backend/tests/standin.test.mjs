// The stand-in backend keeping its data in a folder, and its HTTP server as
// scripts/run starts it.  node --test tools/standin-backend/tests/
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { createStandinBackend } from "../backend.mjs";
import { launcherDataRoot, startStandinBackend } from "../server.mjs";
import { openFolderStore } from "../store.mjs";

const serverScript = fileURLToPath(new URL("../server.mjs", import.meta.url));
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

  it("keeps its test controls off, so that no request can wipe the data", () => {
    const backend = createStandinBackend({ store: openFolderStore(freshFolder()) });
    assert.equal(call(backend, "POST", "/v1/games", { gameId: "game_sun", title: "Sun", tagline: "", description: "" }).status, 201);
    for (const [method, path] of [["POST", "/__standin/reset"], ["POST", "/__standin/fault"], ["GET", "/__standin/log"]]) {
      assert.equal(call(backend, method, path, {}).status, 404, path);
    }
    assert.equal(call(backend, "GET", "/v1/games").json().games.length, 1);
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

  it("ends soon after the process that started it, however that ended", { timeout: 30_000 }, async () => {
    // The shell starts the stand-in, then becomes a program that ends a moment later.
    const script = `"${process.execPath}" "${serverScript}" --port 0 --exit-with-parent & exec sleep 1`;
    const parent = spawn("sh", ["-c", script], { stdio: ["ignore", "pipe", "inherit"] });
    let output = "";
    parent.stdout.on("data", (part) => (output += part));
    // The output ends when its last writer, the stand-in, has gone.
    await new Promise((resolve) => parent.stdout.on("end", resolve));
    const url = /^stand-in backend at (http:\/\/127\.0\.0\.1:\d+)$/m.exec(output)?.[1];
    assert.ok(url, output);
    await assert.rejects(httpCall(`${url}/v1/games`, {}), { code: "ECONNREFUSED" });
  });

  it("says so when its port is taken", async () => {
    const taken = await startStandinBackend();
    try {
      const port = new URL(taken.url).port;
      const standin = spawn(process.execPath, [serverScript, "--port", port], { stdio: ["ignore", "ignore", "pipe"] });
      let errors = "";
      standin.stderr.on("data", (part) => (errors += part));
      const code = await new Promise((resolve) => standin.on("exit", resolve));
      assert.equal(code, 1);
      assert.equal(errors.trim(), `The stand-in backend could not start: 127.0.0.1:${port} is already in use`);
    } finally {
      await taken.close();
    }
  });
});
