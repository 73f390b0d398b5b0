// The page in the desktop window, with a fake window layer injected at
// document start: publish a release from a local folder, then install it
// from the backend and play it.
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { backendCall, nav, openPage, signIn, type Session } from "./browser";

let session: Session | null = null;

beforeEach(async () => {
  await backendCall("POST", "/__standin/reset");
});

afterEach(async () => {
  await session?.close();
  session = null;
});

interface FakeCall {
  cmd: string;
  raw: boolean;
  headers: Record<string, string>;
}

describe("the page in the desktop window", () => {
  it("publishes a release, installs it from the backend and plays it", async () => {
    session = await openPage({ desktop: true });
    const { page } = session;
    await signIn(page, "ann@quorvel.test");

    // Publish.
    await nav(page, "Creator Hub").click();
    await page.evaluate(() => ((window as unknown as { __fakeNative: { nextPickedFolder: string } }).__fakeNative.nextPickedFolder = "/home/ann/Starfall-1.0-pc"));
    await page.getByRole("button", { name: "Browse…" }).click();
    expect(await page.getByLabel("Exported Game Folder").inputValue()).toBe("/home/ann/Starfall-1.0-pc");
    await page.getByLabel("Game Title").fill("Starfall Diary");
    await page.getByLabel("Version").fill("1.0");
    await page.getByLabel("Short Description").fill("A diary among the stars.");
    await page.locator("#pub-banner").setInputFiles({ name: "banner.png", mimeType: "image/png", buffer: readFileSync(new URL("../public/quorvel-banner.png", import.meta.url)) });
    await page.getByRole("button", { name: "Publish Release" }).click();
    await page.getByText("Published Starfall Diary (1.0)!").waitFor({ timeout: 20_000 });

    const log = (await backendCall("GET", "/__standin/log")) as Array<{ method: string; path: string }>;
    const writes = log.filter((r) => !(r.method === "GET" && (r.path === "/v1/me" || r.path === "/v1/games"))).map((r) => `${r.method} ${r.path.replace(/[0-9a-f]{64}/, "<hash>")}`);
    expect(writes).toEqual([
      "POST /v1/games",
      "PUT /v1/games/game_starfall_diary/banner",
      "POST /v1/builds/validate",
      "PUT /v1/chunks/<hash>",
      "PUT /v1/chunks/<hash>",
      "PUT /v1/chunks/<hash>",
      "POST /v1/releases",
    ]);
    await page.locator("article.managed-game-card").getByText("Change Banner").waitFor();
    await page.screenshot({ path: ".e2e/desktop-creator.png", fullPage: true });

    // Install: the shared chunk store is emptied first, so every chunk must come from the backend.
    await page.evaluate(() => (window as unknown as { __fakeNative: { clearChunks(): void } }).__fakeNative.clearChunks());
    await nav(page, "Library").click();
    expect(await page.locator(".edition-row.active .edition-row-title").textContent()).toBe("Starfall Diary");
    expect(await page.locator(".colophon-banner.has-banner").count()).toBe(1);
    await page.getByRole("button", { name: "Install" }).click();
    await page.getByText("Starfall Diary (1.0) is ready to play!").waitFor({ timeout: 20_000 });
    const calls = (await page.evaluate(() => (window as unknown as { __fakeNative: { calls: FakeCall[] } }).__fakeNative.calls)) as FakeCall[];
    const chunkWrites = calls.filter((c) => c.cmd === "quorvel_write_downloaded_chunk");
    expect(chunkWrites).toHaveLength(3);
    expect(chunkWrites.every((c) => c.raw && /^[0-9a-f]{64}$/.test(c.headers["x-chunk-hash"]))).toBe(true);
    expect(await page.locator(".seal-pill.verified").textContent()).toBe("Installed · 1.0");

    // Play.
    await page.getByRole("button", { name: "Play" }).click();
    await page.getByText("Launching Starfall Diary").waitFor();
    await page.evaluate(() => (window as unknown as { __fakeNative: { gameStarted(): boolean } }).__fakeNative.gameStarted());
    await page.getByRole("button", { name: "Running", exact: true }).waitFor();
    expect(await page.getByRole("button", { name: "Running", exact: true }).isDisabled()).toBe(true);
    expect(await page.locator(".progress-card").count()).toBe(0);
    await page.evaluate(() => (window as unknown as { __fakeNative: { gameExited(code: number): boolean } }).__fakeNative.gameExited(0));
    await page.getByText("Starfall Diary closed cleanly. Your saves are safe.").waitFor();
    await page.getByText("Page 1 · Slot 1").waitFor();
    await page.screenshot({ path: ".e2e/desktop-library.png" });
  });

  it("drives the window: maximise removes the frame border and restore brings it back", async () => {
    session = await openPage({ desktop: true });
    const { page } = session;
    const frame = page.locator(".quorvel-window-frame");
    const border = () => frame.evaluate((e) => getComputedStyle(e).borderTopWidth);
    expect(await border()).toBe("2px");
    await page.getByRole("button", { name: "Maximize window" }).click();
    await page.getByRole("button", { name: "Restore window" }).waitFor();
    expect(await border()).toBe("0px");
    await page.getByRole("button", { name: "Restore window" }).click();
    await page.getByRole("button", { name: "Maximize window" }).waitFor();
    expect(await border()).toBe("2px");
  });
});
