import { describe, expect, it } from "vitest";
import { createHash } from "node:crypto";
import { runChunkWorkers } from "../src/transfers/chunkWorkers";
import { buildHashList } from "../src/transfers/hashList";
import { installFromBackend } from "../src/transfers/installFromBackend";
import type { ProgressState } from "../src/transfers/progress";
import { uploadReleaseChunks } from "../src/transfers/uploadReleaseChunks";
import { installFetch, jsonResponse } from "./helpers/fakeBackend";
import { installFakeDesktop } from "./helpers/fakeDesktop";

const h = (n: number) => n.toString(16).padStart(64, "0");
const sha = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

/** A promise with its resolve and reject at hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("buildHashList", () => {
  it("keeps each well-formed hash once, lower-cased, in first-appearance order", () => {
    const chunks = [
      { stored_hash_hex: h(2) },
      { stored_hash_hex: h(1).toUpperCase().replace("0X", "0x") },
      { stored_hash_hex: h(2).toUpperCase() },
      { stored_hash_hex: "" },
      { stored_hash_hex: "xyz" },
      { stored_hash_hex: `${h(3)}0` },
      { stored_hash_hex: 12 },
      null,
      { size: 4 },
      { stored_hash_hex: h(1) },
    ];
    expect(buildHashList({ chunks })).toEqual([h(2), h(1)]);
    expect(buildHashList({})).toEqual([]);
    expect(() => buildHashList({ chunks: "all" })).toThrow("its chunk list is not a list");
  });
});

describe("runChunkWorkers", () => {
  it("runs at most four chunks at once and transfers each exactly once", async () => {
    const hashes = Array.from({ length: 10 }, (_, i) => h(i));
    let inFlight = 0;
    let most = 0;
    const seen: string[] = [];
    const done = await runChunkWorkers(
      hashes,
      async (hash) => {
        seen.push(hash);
        inFlight += 1;
        most = Math.max(most, inFlight);
        await flush();
        inFlight -= 1;
        return 1;
      },
      () => undefined,
    );
    expect(done).toBe(10);
    expect(most).toBe(4);
    expect([...seen].sort()).toEqual(hashes);
  });

  it("starts one worker for a single chunk", async () => {
    let most = 0;
    let inFlight = 0;
    await runChunkWorkers([h(1)], async () => {
      most = Math.max(most, ++inFlight);
      await flush();
      inFlight--;
      return 1;
    }, () => undefined);
    expect(most).toBe(1);
  });

  it("fails with the first failure and reports nothing after it, even from a chunk under way", async () => {
    const gates = Array.from({ length: 6 }, () => deferred<number>());
    const started: number[] = [];
    const reports: number[] = [];
    const run = runChunkWorkers(
      Array.from({ length: 6 }, (_, i) => h(i)),
      (hash) => {
        const i = parseInt(hash, 16);
        started.push(i);
        return gates[i].promise;
      },
      (p) => reports.push(p.done),
    );
    gates[0].resolve(1);
    await flush();
    expect(reports).toEqual([1]);
    gates[1].reject(new Error("Upload failed (500)."));
    await expect(run).rejects.toThrow("Upload failed (500).");
    gates[2].resolve(1);
    gates[3].resolve(1);
    await flush();
    expect(reports).toEqual([1]);
    expect(started).toEqual([0, 1, 2, 3, 4]);
  });
});

describe("installFromBackend", () => {
  it("fails in a plain browser before any request or progress", async () => {
    const requests = installFetch(() => jsonResponse(200, {}));
    const progress: ProgressState[] = [];
    await expect(installFromBackend({ gameId: "g", releaseId: "r", idToken: "t", onProgress: (p) => progress.push(p) })).rejects.toThrow(
      "Open the Quorvel desktop app to download and install games on your computer.",
    );
    expect(requests).toHaveLength(0);
    expect(progress).toHaveLength(0);
  });

  it("downloads each distinct chunk into the store, then installs from the envelope as received", async () => {
    // Eight distinct chunks, the ninth entry repeating the first in capitals.
    const sizes = [2_097_152, 2_097_152, 1_572_864, 1, 1, 1, 1, 1];
    const blobs = sizes.map((n, i) => new Uint8Array(n).fill(i + 1));
    const hashes = blobs.map(sha);
    const envelope = { manifest: { game_id: "g 1", release_id: "rel 2", chunks: [...hashes, hashes[0].toUpperCase()].map((x) => ({ stored_hash_hex: x })) }, signature_hex: "ff" };
    const requests = installFetch((req) => {
      if (req.path.startsWith("/v1/games/")) return jsonResponse(200, envelope);
      const i = hashes.indexOf(req.path.slice(11, 75));
      return new Response(blobs[i]);
    });
    const written: string[] = [];
    const desktop = installFakeDesktop({
      quorvel_write_downloaded_chunk: (args, options) => {
        expect(sha(args as Uint8Array)).toBe(options?.headers?.["x-chunk-hash"]);
        written.push(options!.headers!["x-chunk-hash"]);
        return null;
      },
      quorvel_install_or_update_from_manifest: () => ({
        state: { game_id: "g 1", active_release_id: "rel 2", previous_release_id: null },
        plan: { game_id: "g 1", from_release_id: null, to_release_id: "rel 2", download_stored_bytes: 5 },
      }),
    });
    const progress: ProgressState[] = [];
    const result = await installFromBackend({ gameId: "g 1", releaseId: "rel 2", idToken: "tok", gameLabel: "", onProgress: (p) => progress.push(p) });

    expect(result.state.active_release_id).toBe("rel 2");
    expect(requests[0].path).toBe("/v1/games/g%201/manifest?release_id=rel%202");
    expect(requests.slice(1).every((r) => r.path.endsWith("?game_id=g%201"))).toBe(true);
    expect([...written].sort()).toEqual([...hashes].sort());
    const install = desktop.calls.find((c) => c.cmd === "quorvel_install_or_update_from_manifest");
    expect(install?.args).toEqual({ manifestJson: JSON.stringify(envelope) });

    expect(progress[0]).toMatchObject({ title: "Preparing game", percent: null });
    expect(progress[1]).toEqual({ title: "Downloading game", detail: "Starting download (0 of 8 parts)…", percent: 0, current: 0, total: 8 });
    const chunkReports = progress.filter((p) => p.detail.includes("parts downloaded"));
    expect(chunkReports.map((p) => p.current)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(chunkReports.at(-1)?.detail).toMatch(/^8 of 8 parts downloaded \(5\.5 MB · 100%\)$/);
    expect(chunkReports[2].percent).toBe(38);
    expect(progress.slice(-2)).toEqual([
      { title: "Installing game", detail: "Verifying and unpacking game files…", percent: null },
      { title: "Finishing game", detail: "Finalizing installation…", percent: 100 },
    ]);
  });

  it("reads 5.5 MB and 38% after three of eight chunks", async () => {
    const sizes = [2_097_152, 2_097_152, 1_572_864, 1, 1, 1, 1, 1];
    const progress: string[] = [];
    // Chunks finish strictly one after another here, so the third report covers the first three.
    await runChunkWorkers(sizes.map((_, i) => h(i)), async (hash) => sizes[parseInt(hash, 16)], (p) =>
      progress.push(`${p.done} of ${p.total} parts downloaded (${p.megabytes} MB · ${p.percent}%)`),
    );
    expect(progress[2]).toBe("3 of 8 parts downloaded (5.5 MB · 38%)");
  });

  it("installs at once from a manifest without chunks", async () => {
    installFetch(() => jsonResponse(200, { manifest: { chunks: [] } }));
    const desktop = installFakeDesktop({
      quorvel_install_or_update_from_manifest: () => ({
        state: { game_id: "g", active_release_id: "r", previous_release_id: null },
        plan: { game_id: "g", from_release_id: null, to_release_id: "r", download_stored_bytes: 0 },
      }),
    });
    const progress: ProgressState[] = [];
    await installFromBackend({ gameId: "g", releaseId: "r", idToken: "t", gameLabel: "Moon", onProgress: (p) => progress.push(p) });
    expect(progress[1]).toEqual({ title: "Downloading Moon", detail: "Starting download (0 of 0 parts)…", percent: 100, current: 0, total: 0 });
    expect(desktop.commandsCalled()).toEqual(["quorvel_install_or_update_from_manifest"]);
  });

  it("stops at a refused download without invoking the install command", async () => {
    installFetch((req) => (req.path.includes("/manifest") ? jsonResponse(200, { manifest: { chunks: [{ stored_hash_hex: h(1) }] } }) : new Response("", { status: 404 })));
    const desktop = installFakeDesktop();
    await expect(installFromBackend({ gameId: "g", releaseId: "r", idToken: "t" })).rejects.toThrow(new Error("Failed downloading game data (404)."));
    expect(desktop.commandsCalled()).toEqual([]);
  });

  it("fails with the backend's text when the manifest is refused", async () => {
    installFetch(() => jsonResponse(404, { message: "Release not found" }));
    installFakeDesktop();
    await expect(installFromBackend({ gameId: "g", releaseId: "r", idToken: "t" })).rejects.toThrow("Release not found");
  });
});

describe("uploadReleaseChunks", () => {
  it("reads each distinct staged chunk and PUTs it to the backend", async () => {
    const blobs = [new Uint8Array([1]), new Uint8Array([2, 2])];
    const hashes = blobs.map(sha);
    const desktop = installFakeDesktop({
      quorvel_read_staged_chunk: (args) => blobs[hashes.indexOf((args as { storedHashHex: string }).storedHashHex)].slice().buffer,
    });
    const requests = installFetch(() => new Response(null, { status: 204 }));
    const progress: ProgressState[] = [];
    const n = await uploadReleaseChunks({ chunks: [{ stored_hash_hex: hashes[0] }, { stored_hash_hex: hashes[1] }, { stored_hash_hex: hashes[0] }] }, "tok", (p) => progress.push(p), "");
    expect(n).toBe(2);
    expect(desktop.commandsCalled()).toEqual(["quorvel_read_staged_chunk", "quorvel_read_staged_chunk"]);
    expect(requests.map((r) => [r.method, r.path, [...r.body]])).toEqual([
      ["PUT", `/v1/chunks/${hashes[0]}`, [1]],
      ["PUT", `/v1/chunks/${hashes[1]}`, [2, 2]],
    ]);
    expect(progress.map((p) => p.detail)).toEqual([
      "Starting upload (0 of 2 parts)…",
      "1 of 2 parts uploaded (0.0 MB · 50%)",
      "2 of 2 parts uploaded (0.0 MB · 100%)",
    ]);
    expect(progress[0].title).toBe("Uploading your game");
  });

  it("fails in a plain browser, and with the read command's text inside the desktop window", async () => {
    await expect(uploadReleaseChunks({ chunks: [] }, "t")).rejects.toThrow("Open the Quorvel desktop app to upload game files on your computer.");
    installFakeDesktop({ quorvel_read_staged_chunk: () => Promise.reject("No such file or directory (os error 2)") });
    await expect(uploadReleaseChunks({ chunks: [{ stored_hash_hex: h(1) }] }, "t")).rejects.toBe("No such file or directory (os error 2)");
  });
});
