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

  it("at the smallest window size keeps each save's name and size on one line, and the notice of an action taken scrolled down in view", async () => {
    await seedTitle(devToken("bo@quorvel.test", "Bo Quill"), "game_lanterns", "Paper Lanterns", { id: "rel_2", label: "Act II", contents: ["one"] });
    session = await openPage({ desktop: true, viewport: { width: 1024, height: 680 } });
    const { page } = session;
    const save = (file_name: string, bytes: number) => ({ file_name, bytes, modified_at: "2026-05-01T12:00:00+00:00" });
    const saves = [save("1-1-LT1.save", 12), save("1-12-LT1.save", 48_213), save("auto-1-LT1.save", 3_000), save("quick-2-LT1.save", 1_048_576)];
    for (let page = 2; page <= 6; page++) saves.push(save(`${page}-10-LT1.save`, 999_999));
    saves.push(save("persistent", 7));
    await page.evaluate((list) => {
      const fake = (window as unknown as { __fakeNative: { installs: Map<string, unknown>; saves: Map<string, unknown> } }).__fakeNative;
      fake.installs.set("game_lanterns", { game_id: "game_lanterns", active_release_id: "rel_2", previous_release_id: "rel_1" });
      fake.saves.set("game_lanterns", list);
    }, saves);
    await signIn(page, "ann@quorvel.test");
    await page.getByText("Page 1 · Slot 1", { exact: true }).waitFor();

    // Lines of the text of each save's name and size; the label of the
    // progress-and-settings file is a phrase, which may wrap.
    const lines = await page.locator(".ledger-table tbody tr").evaluateAll((rows) =>
      rows.map((row) =>
        [...row.querySelectorAll("td")].slice(0, 2).map((cell) => {
          const range = document.createRange();
          range.selectNodeContents(cell);
          return `${cell.textContent}: ${new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size}`;
        }),
      ),
    );
    expect(lines.flat().filter((line) => !line.startsWith("Game Progress & Settings"))).toEqual(
      [
        ["Page 1 · Slot 1", "12 B"],
        ["Page 1 · Slot 12", "47 KB"],
        ["Auto Save 1", "3 KB"],
        ["Quick Save 2", "1.0 MB"],
        ...[2, 3, 4, 5, 6].map((n) => [`Page ${n} · Slot 10`, "977 KB"]),
        ["7 B"],
      ].flat().map((text) => `${text}: 1`),
    );
    await page.locator(".ledger-table").scrollIntoViewIfNeeded();
    await page.screenshot({ path: ".e2e/desktop-saves-1024.png" });

    // Scrolled down to the pane's actions, whose result shows at the top of the stage.
    await page.locator(".colophon-banner").evaluate((banner) => banner.scrollIntoView({ block: "start" }));
    const stage = page.locator(".vault-stage");
    expect(await stage.evaluate((e) => e.scrollTop)).toBeGreaterThan(100);
    await page.getByRole("button", { name: "Restore rel_1" }).click();
    await page.getByText("Restored Paper Lanterns to rel_1.").waitFor();
    await page.waitForTimeout(400); // the notice's pop-in
    const seen = await page.evaluate(() => {
      const view = document.querySelector(".vault-stage")!.getBoundingClientRect();
      const bar = document.querySelector(".notice-bar")!.getBoundingClientRect();
      return { top: bar.top >= view.top, bottom: bar.bottom <= view.bottom };
    });
    expect(seen).toEqual({ top: true, bottom: true });
    await page.screenshot({ path: ".e2e/desktop-notice-scrolled.png" });
  });

  it("keeps the focus in the page after Install from the keyboard: on Play, with Tab going round the page", async () => {
    await seedTitle(devToken("bo@quorvel.test", "Bo Quill"), "game_lanterns", "Paper Lanterns", { id: "rel_1", label: "Act I", contents: ["one", "two"] });
    session = await openPage({ desktop: true });
    const { page } = session;
    await signIn(page, "ann@quorvel.test");
    const focused = () => page.evaluate(() => (document.activeElement === document.body ? "(nothing)" : (document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent)));

    await page.getByRole("button", { name: "Install" }).focus();
    await page.keyboard.press("Enter");
    await page.getByText("Paper Lanterns (Act I) is ready to play!").waitFor();
    await expect.poll(focused).toBe("Play");
    expect(await page.getByRole("button", { name: "Play" }).evaluate((e) => e.matches(":focus-visible"))).toBe(true);
    // Play is the page's last control: Tab goes on to its first, Shift+Tab back.
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Minimize window");
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("Play");
  });

  it("keeps a save's long name from pushing the size and the date out of the pane", async () => {
    await seedTitle(devToken("bo@quorvel.test", "Bo Quill"), "game_lanterns", "Paper Lanterns", { id: "rel_2", label: "Act II", contents: ["one"] });
    session = await openPage({ desktop: true, viewport: { width: 1400, height: 900 } });
    const { page } = session;
    const long = "chapter-seven-the-long-goodbye-in-the-rain-before-the-lantern-festival-backup-copy-2";
    const save = (file_name: string, bytes: number) => ({ file_name, bytes, modified_at: "2026-05-01T12:00:00+00:00" });
    await page.evaluate(
      (list) => {
        const fake = (window as unknown as { __fakeNative: { installs: Map<string, unknown>; saves: Map<string, unknown> } }).__fakeNative;
        fake.installs.set("game_lanterns", { game_id: "game_lanterns", active_release_id: "rel_2", previous_release_id: null });
        fake.saves.set("game_lanterns", list);
      },
      [save(`${long}.save`, 1_048_576), save("1-12-LT1.save", 48_213), save("persistent", 7)],
    );
    await signIn(page, "ann@quorvel.test");
    await page.getByText("Page 1 · Slot 12", { exact: true }).waitFor();

    const layout = await page.evaluate(() => {
      const wrap = document.querySelector(".ledger-table-wrap")!;
      const box = wrap.getBoundingClientRect();
      const heads = [...wrap.querySelectorAll("th")].map((th) => th.getBoundingClientRect());
      const names = [...wrap.querySelectorAll("tbody tr td:first-child")].map((cell) => {
        const name = cell as HTMLElement;
        return { text: cell.textContent, title: name.getAttribute("title"), cut: name.scrollWidth > name.clientWidth };
      });
      return { scrolls: wrap.scrollWidth > wrap.clientWidth, inView: heads.every((h) => h.left >= box.left && h.right <= box.right + 0.5), names };
    });
    expect(layout.scrolls).toBe(false);
    expect(layout.inView).toBe(true);
    expect(layout.names).toEqual([
      { text: long, title: long, cut: true },
      { text: "Page 1 · Slot 12", title: "Page 1 · Slot 12", cut: false },
      { text: "Game Progress & Settings", title: null, cut: false },
    ]);
    await page.locator(".ledger-table").scrollIntoViewIfNeeded();
    await page.screenshot({ path: ".e2e/desktop-saves-long-name.png" });
  });

  it("keeps the progress card of an action taken scrolled down in view", async () => {
    await seedTitle(devToken("bo@quorvel.test", "Bo Quill"), "game_lanterns", "Paper Lanterns", { id: "rel_2", label: "Act II", contents: ["one"] });
    session = await openPage({ desktop: true, viewport: { width: 1024, height: 680 } });
    const { page } = session;
    const saves = Array.from({ length: 12 }, (_, i) => ({ file_name: `1-${i + 1}-LT1.save`, bytes: 100, modified_at: "2026-05-01T12:00:00+00:00" }));
    await page.evaluate((list) => (window as unknown as { __fakeNative: { saves: Map<string, unknown> } }).__fakeNative.saves.set("game_lanterns", list), saves);
    await signIn(page, "ann@quorvel.test");
    await page.getByText("Page 1 · Slot 12", { exact: true }).waitFor();

    // The install waits on its manifest until the card has been looked at.
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route("**/v1/games/game_lanterns/manifest*", async (route) => {
      await held;
      await route.continue();
    });
    await page.locator(".colophon-actions").evaluate((actions) => actions.scrollIntoView({ block: "start" }));
    expect(await page.locator(".vault-stage").evaluate((e) => e.scrollTop)).toBeGreaterThan(100);
    await page.getByRole("button", { name: "Install" }).click();
    await page.getByText("Preparing Paper Lanterns").waitFor();
    await page.waitForTimeout(400); // the card's pop-in
    const seen = await page.evaluate(() => {
      const view = document.querySelector(".vault-stage")!.getBoundingClientRect();
      const card = document.querySelector(".progress-card")!.getBoundingClientRect();
      return { top: card.top >= view.top, bottom: card.bottom <= view.bottom };
    });
    expect(seen).toEqual({ top: true, bottom: true });
    await page.screenshot({ path: ".e2e/desktop-progress-scrolled.png" });
    release();
    await page.getByText("Paper Lanterns (Act II) is ready to play!").waitFor();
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
