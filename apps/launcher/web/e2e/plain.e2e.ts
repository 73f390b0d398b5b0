// The page in a plain browser: no desktop bridge, so the native features
// degrade and say so, while everything that only needs the backend works.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { backendCall, nav, devToken, openPage, seedTitle, signIn, type Session } from "./browser";

let session: Session | null = null;

beforeEach(async () => {
  await backendCall("POST", "/__standin/reset");
  await seedTitle(devToken("bo@quorvel.test", "Bo Quill"), "game_lanterns", "Paper Lanterns", { id: "rel_1", label: "Act I", contents: ["one", "two"] });
});

afterEach(async () => {
  await session?.close();
  session = null;
});

describe("the page in a plain browser", () => {
  it("signs in, shows the catalogue with nothing installed, and asks for the desktop app to install", async () => {
    session = await openPage();
    const { page } = session;
    await expect(page.getByRole("heading", { name: "Welcome back!" }).isVisible()).resolves.toBe(true);
    await page.screenshot({ path: ".e2e/plain-signin.png" });
    await signIn(page, "Reader@Quorvel.test");
    await page.getByText("Paper Lanterns", { exact: true }).first().waitFor();
    expect(await page.locator(".edition-row-meta").first().textContent()).toBe("Bo QuillReady");
    expect(await page.locator(".spine-count").textContent()).toBe("1");
    await page.getByRole("button", { name: "Install" }).click();
    await page.locator(".notice-bar.error").waitFor();
    expect(await page.locator(".notice-bar").textContent()).toContain("Open the Quorvel desktop app to download and install games on your computer.");
    await page.screenshot({ path: ".e2e/plain-library.png" });
    // Only the web fonts tried to leave the machine, and the page still works without them.
    expect(session.refused.every((url) => /fonts\.(googleapis|gstatic)\.com/.test(url))).toBe(true);
  });

  it("offers no Browse… and stops a publish before any backend request", async () => {
    session = await openPage();
    const { page } = session;
    await signIn(page, "ann@quorvel.test");
    await nav(page, "Creator Hub").click();
    expect(await page.getByRole("button", { name: "Browse…" }).count()).toBe(0);
    await page.getByLabel("Game Title").fill("Starfall Diary");
    await page.getByLabel("Version").fill("1.0");
    await page.getByLabel("Exported Game Folder").fill("/home/ann/starfall");
    const before = ((await backendCall("GET", "/__standin/log")) as unknown[]).length;
    await page.getByRole("button", { name: "Publish Release" }).click();
    await page.locator(".notice-bar.error").waitFor();
    expect(await page.locator(".notice-bar").textContent()).toContain("Open the Quorvel desktop app to package and upload a local game folder on your computer.");
    expect(((await backendCall("GET", "/__standin/log")) as unknown[]).length).toBe(before);
  });

  it("manages titles without the desktop: renames a title and the Library follows", async () => {
    session = await openPage();
    const { page } = session;
    await signIn(page, "bo@quorvel.test");
    await nav(page, "Creator Hub").click();
    const card = page.locator("article.managed-game-card");
    await card.getByLabel("Title").fill("Paper Lanterns: Remastered");
    await card.getByRole("button", { name: "Save Details" }).click();
    await page.getByText("Saved details for Paper Lanterns: Remastered.").waitFor();
    await nav(page, "Library").click();
    await page.locator(".edition-row-title", { hasText: "Paper Lanterns: Remastered" }).waitFor();
  });

  it("stacks the layout at 960 pixels and keeps two columns at 961", async () => {
    for (const [width, columns] of [
      [961, 2],
      [960, 1],
    ] as const) {
      session = await openPage({ viewport: { width, height: 800 } });
      await signIn(session.page, "ann@quorvel.test");
      const template = await session.page.locator(".vault-shell").evaluate((e) => getComputedStyle(e).gridTemplateColumns);
      expect(template.split(" ").length).toBe(columns);
      await session.close();
      session = null;
    }
  });

  it("stands still when the user prefers reduced motion", async () => {
    session = await openPage();
    await session.page.emulateMedia({ reducedMotion: "reduce" });
    await signIn(session.page, "ann@quorvel.test");
    const durations = await session.page.evaluate(() =>
      [".logo-badge-wrap", ".floating-sparkle.s1", ".logo-twinkle", ".folio-sheet"].map((s) => getComputedStyle(document.querySelector(s)!).animationDuration),
    );
    expect(durations.every((d) => parseFloat(d) < 0.001)).toBe(true);
  });
});
