import { describe, expect, it } from "vitest";
import { uploadGameBanner, bannerContentType } from "../src/api/banner";
import { backendRequest } from "../src/api/backendRequest";
import { downloadChunk, uploadChunk } from "../src/api/chunks";
import { deleteGameRelease, fetchCatalog, fetchManifestEnvelope, fetchMe, registerRelease, updateGameDetails } from "../src/api/endpoints";
import { installFetch, jsonResponse } from "./helpers/fakeBackend";

const hash = "ab".repeat(32);

describe("backendRequest", () => {
  it("sends the JSON content type and the bearer token on every request, GET included", async () => {
    const requests = installFetch(() => jsonResponse(200, { ok: true }));
    await expect(backendRequest("/v1/me", "tok-1")).resolves.toEqual({ ok: true });
    await backendRequest("/v1/games/x", "tok-1", { method: "DELETE", headers: { "content-type": "text/plain" } });
    expect(requests[0]).toMatchObject({ method: "GET", headers: { "content-type": "application/json", authorization: "Bearer tok-1" } });
    // A caller's header is added after the two and wins on a clash.
    expect(requests[1]).toMatchObject({ method: "DELETE", headers: { "content-type": "text/plain", authorization: "Bearer tok-1" } });
  });

  it.each([
    [400, { message: "Title is taken", reason: "r", error: "e" }, "Title is taken"],
    [400, { message: "", reason: "quota exceeded", error: "e" }, "quota exceeded"],
    [403, { error: "forbidden" }, "forbidden"],
    [409, { message: 42, error: "conflict" }, "conflict"],
    [503, {}, "Request failed (503)"],
    [500, ["not", "an", "object"], "Request failed (500)"],
  ])("fails an error status %d with the body's text", async (status, body, text) => {
    installFetch(() => jsonResponse(status, body));
    await expect(backendRequest("/v1/me", "t")).rejects.toThrow(new Error(text));
  });

  it("fails on a body that is not JSON, even with a success status", async () => {
    installFetch(() => new Response("", { status: 200 }));
    await expect(backendRequest("/v1/me", "t")).rejects.toThrow(SyntaxError);
    installFetch(() => new Response("<html>Bad gateway</html>", { status: 502 }));
    await expect(backendRequest("/v1/me", "t")).rejects.toThrow(SyntaxError);
  });
});

describe("endpoints", () => {
  it("percent-encode ids in paths and queries", async () => {
    const requests = installFetch(() => jsonResponse(200, { manifest: { chunks: [] } }));
    await fetchManifestEnvelope("my game/2", "rel 1&x=2", "t");
    await deleteGameRelease("a/b", "c d", "t");
    expect(requests.map((r) => r.path)).toEqual([
      "/v1/games/my%20game%2F2/manifest?release_id=rel%201%26x%3D2",
      "/v1/games/a%2Fb/releases/c%20d",
    ]);
  });

  it("send compact bodies with keys in their fixed order", async () => {
    const requests = installFetch(() => jsonResponse(200, {}));
    await registerRelease(
      { platform: "linux", manifest: { b: 1, a: [2] }, description: "d", version_label: "v", release_id: "r", game_id: "g" },
      "t",
    );
    await updateGameDetails("g", "Title", undefined, "t");
    await updateGameDetails("g", "Title", "", "t");
    expect(requests.map((r) => r.text)).toEqual([
      '{"game_id":"g","release_id":"r","version_label":"v","description":"d","platform":"linux","manifest":{"b":1,"a":[2]}}',
      '{"title":"Title"}',
      '{"title":"Title","description":""}',
    ]);
  });

  it("turn malformed answers into a clear error", async () => {
    installFetch(() => jsonResponse(200, { games: [{ game_id: "g1", title: "One", releases: "none" }] }));
    await expect(fetchCatalog("t")).rejects.toThrow("The backend sent an answer that could not be read (answer.games[0].releases is not a list).");
    installFetch(() => jsonResponse(200, { account: null }));
    await expect(fetchMe("t")).rejects.toThrow("answer.account is not an object");
    installFetch(() => jsonResponse(200, { manifest: "x" }));
    await expect(fetchManifestEnvelope("g", "r", "t")).rejects.toThrow("manifest envelope.manifest is not an object");
  });

  it("read optional catalogue fields as absent", async () => {
    installFetch(() => jsonResponse(200, { games: [{ game_id: "g1", title: "One", latest_release_id: null, extra: true }] }));
    expect(await fetchCatalog("t")).toEqual([
      {
        game_id: "g1",
        title: "One",
        description: null,
        creator_name: "",
        banner_url: "",
        latest_release_id: "",
        developer_account_id: null,
        releases: [],
      },
    ]);
  });
});

describe("uploadGameBanner", () => {
  it.each([
    ["cover.png", "image/png", "image/png"],
    ["cover.JPEG", "", "image/jpeg"],
    ["cover.Jpg", "", "image/jpeg"],
    ["cover.webp", "application/octet-stream", "image/webp"],
    ["anim.gif", "image/gif", "image/png"],
    ["photo.png", "image/jpeg", "image/jpeg"],
  ])("sends %s (%s) as %s", (name, type, expected) => {
    expect(bannerContentType({ name, type })).toBe(expected);
  });

  it("sends the bytes unchanged with the image type and token", async () => {
    const requests = installFetch(() => jsonResponse(200, {}));
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255]);
    await uploadGameBanner("game one", new File([bytes], "COVER.JPG", { type: "" }), "tok");
    expect(requests[0]).toMatchObject({
      method: "PUT",
      path: "/v1/games/game%20one/banner",
      headers: { "content-type": "image/jpeg", authorization: "Bearer tok" },
    });
    expect([...requests[0].body]).toEqual([...bytes]);
  });

  it.each([
    [{ message: "too big", error: "e" }, "too big"],
    [{ error: "bad image" }, "bad image"],
    [{ reason: "ignored here" }, "Banner upload failed (415)"],
  ])("fails with the body's message or error only: %j", async (body, text) => {
    installFetch(() => jsonResponse(415, body));
    await expect(uploadGameBanner("g", new File(["x"], "a.png"), "t")).rejects.toThrow(new Error(text));
  });
});

describe("chunk requests", () => {
  it("download with only the Authorization header and the game id encoded in the query", async () => {
    const requests = installFetch(() => new Response(new Uint8Array([1, 2, 3])));
    expect([...(await downloadChunk(hash, "a b/c", "tok"))]).toEqual([1, 2, 3]);
    expect(requests[0].path).toBe(`/v1/chunks/${hash}?game_id=a%20b%2Fc`);
    expect(requests[0].headers).toEqual({ authorization: "Bearer tok" });
  });

  it("fail by status without reading the body", async () => {
    installFetch(() => new Response("not json", { status: 404 }));
    await expect(downloadChunk(hash, "g", "t")).rejects.toThrow(new Error("Failed downloading game data (404)."));
    installFetch(() => new Response("not json", { status: 507 }));
    await expect(uploadChunk(hash, new Uint8Array([1]), "t")).rejects.toThrow(new Error("Upload failed (507)."));
  });

  it("upload raw bytes as octet-stream and never read the answer", async () => {
    const requests = installFetch(() => new Response("<not json>", { status: 200 }));
    await uploadChunk(hash, new Uint8Array([9, 8]), "tok");
    expect(requests[0]).toMatchObject({ method: "PUT", path: `/v1/chunks/${hash}`, headers: { "content-type": "application/octet-stream" } });
    expect([...requests[0].body]).toEqual([9, 8]);
  });

  it("refuse a hash that is not 64 lower-case hex digits before sending anything", async () => {
    const requests = installFetch(() => new Response(""));
    await expect(downloadChunk("../../v1/me", "g", "t")).rejects.toThrow("invalid chunk hash");
    await expect(uploadChunk(hash.toUpperCase(), new Uint8Array(), "t")).rejects.toThrow("invalid chunk hash");
    expect(requests).toHaveLength(0);
  });
});
