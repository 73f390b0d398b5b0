// The page in a plain browser: no desktop bridge, so the native features
// degrade and say so, while everything that only needs the backend works.
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, inject, it } from "vitest";
import { backendCall, nav, devToken, openPage, seedTitle, signIn, stallingHost, type Session } from "./browser";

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

  it("says that the library could not be loaded, not that it is empty, while the backend cannot be reached", async () => {
    session = await openPage();
    const { page } = session;
    const backend = `${inject("backendUrl")}/v1/**`;
    await page.route(backend, (route) => route.abort("connectionrefused"));
    await signIn(page, "bo@quorvel.test");
    const sheet = page.locator(".folio-sheet", { has: page.getByRole("heading", { name: "Your library could not be loaded" }) });
    await sheet.waitFor();
    expect(await sheet.locator("p").textContent()).toBe("Failed to fetch");
    expect(await page.getByText("Your library is empty").count()).toBe(0);
    expect(await page.locator(".notice-bar.error span").textContent()).toBe("Failed to fetch");

    await page.unroute(backend);
    await page.getByRole("button", { name: "Refresh Library" }).click();
    await page.locator(".edition-row-title", { hasText: "Paper Lanterns" }).waitFor();
    expect(await sheet.count()).toBe(0);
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

  it("shows the page at once in the fallback fonts while the web-font service accepts and never answers", async () => {
    const fonts = await stallingHost();
    try {
      // openPage returns at the document's load event, which waits for nothing of the fonts.
      session = await openPage({ fontHost: fonts.origin });
      const { page } = session;
      await page.getByRole("heading", { name: "Welcome back!" }).waitFor({ timeout: 5_000 });
      await expect.poll(() => fonts.connections(), { timeout: 5_000 }).toBeGreaterThan(0);
      // Painted while the stylesheet is still on its way (the paint's entry
      // is recorded a frame after the heading is in the document, later on a
      // busy machine); it is not applied before it has arrived.
      await expect
        .poll(() => page.evaluate(() => performance.getEntriesByName("first-contentful-paint").length), {
          timeout: 5_000,
        })
        .toBe(1);
      const fontSheets = await page.evaluate(() =>
        [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')]
          .filter((l) => new URL(l.href).pathname === "/css2")
          .map((l) => [new URL(l.href).origin, l.media]),
      );
      expect(fontSheets).toEqual([["https://fonts.googleapis.com", "print"]]);
      await signIn(page, "ann@quorvel.test");
    } finally {
      fonts.close();
    }
  });

  it("lets the whole sign-up card with a notice be scrolled to at the smallest window size", async () => {
    session = await openPage({ viewport: { width: 1024, height: 680 } });
    const { page } = session;
    await page.getByRole("button", { name: "Create Account" }).click();
    await page.getByLabel("Name").fill("Cleo Vance");
    await page.getByLabel("Email").fill("cleo@quorvel.test");
    await page.getByLabel("Password").fill("correct-horse");
    await page.getByRole("button", { name: "Create Account" }).click();
    await page.getByRole("button", { name: "Install" }).click();
    await page.locator(".notice-bar.error").waitFor();
    await page.getByRole("button", { name: "Sign Out" }).click();
    await page.getByRole("heading", { name: "Join Quorvel" }).waitFor();
    expect(await page.locator(".notice-bar").textContent()).toContain("Open the Quorvel desktop app");

    // Offsets within the scrolling area, which leave out the card's pop-in animation.
    const layout = await page.evaluate(() => {
      const area = document.querySelector<HTMLElement>(".quorvel-window-body main")!;
      const card = area.querySelector<HTMLElement>(".folio-sheet")!;
      if (card.offsetParent !== area) throw new Error("the card is not placed within the scrolling area");
      const top = () => card.offsetTop;
      const gap = () => ({
        above: top() - area.scrollTop,
        below: area.scrollTop + area.clientHeight - (top() + card.offsetHeight),
      });
      area.scrollTop = 0;
      const atTop = gap();
      area.scrollTop = area.scrollHeight;
      const atBottom = gap();
      return { rem: parseFloat(getComputedStyle(document.documentElement).fontSize), atTop, atBottom, card: card.offsetHeight, area: area.clientHeight };
    });
    expect(layout.card).toBeGreaterThan(layout.area);
    expect(layout.atTop.above).toBeCloseTo(2 * layout.rem, 0);
    expect(layout.atBottom.below).toBeCloseTo(2 * layout.rem, 0);
  });

  it("reaches Upload Banner with the keyboard and uploads the chosen image", async () => {
    session = await openPage();
    const { page } = session;
    await signIn(page, "bo@quorvel.test");
    await nav(page, "Creator Hub").click();
    const card = page.locator("article.managed-game-card");
    const upload = card.getByRole("button", { name: "Upload Banner" });
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Publish Release" }).focus();
    await page.keyboard.press("Tab");
    expect(await upload.evaluate((e) => e === document.activeElement && e.matches(":focus-visible"))).toBe(true);
    expect(await upload.evaluate((e) => getComputedStyle(e).outlineStyle)).not.toBe("none");
    await page.keyboard.press("Enter");
    await (await chooser).setFiles({ name: "cover.png", mimeType: "image/png", buffer: readFileSync(new URL("../public/quorvel-banner.png", import.meta.url)) });
    await page.getByText("Updated banner for Paper Lanterns!").waitFor();
    await card.getByRole("button", { name: "Change Banner" }).waitFor();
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
