// The page in the desktop window, with a fake window layer injected at
// document start: publish a release from a local folder, then install it
// from the backend and play it.
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { backendCall, devToken, nav, openPage, seedTitle, signIn, type Session } from "./browser";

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

  it("keeps the banner field showing the banner that a publish will send", async () => {
    session = await openPage({ desktop: true });
    const { page } = session;
    await signIn(page, "ann@quorvel.test");
    await nav(page, "Creator Hub").click();
    const field = page.locator("#pub-banner");
    const shown = () => field.evaluate((e) => [...((e as HTMLInputElement).files ?? [])].map((f) => f.name));
    const banner = { name: "banner.png", mimeType: "image/png", buffer: readFileSync(new URL("../public/quorvel-banner.png", import.meta.url)) };

    await field.setInputFiles(banner);
    await nav(page, "Library").click();
    await nav(page, "Creator Hub").click();
    expect(await shown()).toEqual(["banner.png"]);
    await page.getByRole("button", { name: "Clear" }).click();
    expect(await shown()).toEqual([]);

    await field.setInputFiles(banner);
    await nav(page, "Account").click();
    await nav(page, "Creator Hub").click();
    await page.getByLabel("Game Title").fill("Starfall Diary");
    await page.getByLabel("Version").fill("1.0");
    await page.getByLabel("Exported Game Folder").fill("/home/ann/Starfall-1.0-pc");
    await page.getByRole("button", { name: "Publish Release" }).click();
    await page.getByText("Published Starfall Diary (1.0)!").waitFor({ timeout: 20_000 });
    const log = (await backendCall("GET", "/__standin/log")) as Array<{ method: string; path: string }>;
    expect(log.filter((r) => r.path.endsWith("/banner")).map((r) => `${r.method} ${r.path}`)).toEqual(["PUT /v1/games/game_starfall_diary/banner"]);
    // The publish took the banner: the field no longer names one.
    expect(await shown()).toEqual([]);
  });

  it("reloads the library after an action with the session current when it ends, not the one it began with", async () => {
    const bo = devToken("bo@quorvel.test", "Bo Quill");
    await seedTitle(bo, "game_lanterns", "Paper Lanterns", { id: "rel_1", label: "Act I", contents: ["one", "two"] });
    await seedTitle(bo, "game_comet", "Comet Tails", { id: "rel_1", label: "Part 1", contents: ["three"] });
    session = await openPage({ desktop: true });
    const { page } = session;
    const fake = (call: string, ...args: unknown[]) =>
      page.evaluate(([c, a]) => (window as unknown as Record<string, Record<string, (...v: unknown[]) => unknown>>).__fakeNative[c as string](...(a as unknown[])), [call, args] as const);
    const row = (title: string) => page.locator(".edition-row", { hasText: title });
    const user = () => page.locator(".spine-ledger").innerText();
    await signIn(page, "ann@quorvel.test");

    // Ann plays one game; while it runs, she installs the other, held on its manifest.
    await row("Paper Lanterns").click();
    await page.getByRole("button", { name: "Install" }).click();
    await page.getByText("Paper Lanterns (Act I) is ready to play!").waitFor();
    await page.getByRole("button", { name: "Play" }).click();
    await page.getByText("Launching Paper Lanterns").waitFor();
    await fake("gameStarted");
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route("**/v1/games/game_comet/manifest*", async (route) => {
      await held;
      await route.continue();
    });
    await row("Comet Tails").click();
    await page.getByRole("button", { name: "Install" }).click();
    await page.getByText("Preparing Comet Tails").waitFor();
    // The game's end frees the page; Ann signs out and Zed signs in meanwhile.
    await fake("gameExited", 0);
    await page.getByText("Paper Lanterns closed cleanly. Your saves are safe.").waitFor();
    await page.getByRole("button", { name: "Sign Out" }).click();
    await signIn(page, "zed@quorvel.test");
    await expect.poll(user).toContain("zed@quorvel.test");

    type Logged = { method: string; path: string; headers: Record<string, string> };
    const logged = async () => (await backendCall("GET", "/__standin/log")) as Logged[];
    const before = (await logged()).length;
    release();
    await page.getByText("Comet Tails (Part 1) is ready to play!").waitFor();
    expect(await user()).toContain("zed\nzed@quorvel.test");
    expect(await user()).not.toContain("ann");
    // Ann's install went on with her token; the reload after it asked as Zed.
    const after = (await logged()).slice(before);
    const asWho = (path: string) => after.filter((r) => r.path === path).map((r) => (r.headers.authorization ?? "").split(":")[2]);
    expect(asWho("/v1/games/game_comet/manifest?release_id=rel_1")).toEqual(["ann@quorvel.test"]);
    expect(new Set(asWho("/v1/me"))).toEqual(new Set(["zed@quorvel.test"]));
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
