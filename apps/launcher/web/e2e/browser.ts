// Debian's Chromium, driven by playwright-core, with a fresh profile per
// browser and every request that leaves the loopback interface refused.
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer, type AddressInfo, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inject } from "vitest";

function freshProfileDir(): { path: string; remove: () => void } {
  const path = mkdtempSync(join(tmpdir(), "quorvel-e2e-"));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

export const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

export interface Session {
  context: BrowserContext;
  page: Page;
  /** Requests refused because they left the machine (the web fonts, nothing else). */
  refused: string[];
  close(): Promise<void>;
}

export interface PageOptions {
  desktop?: boolean;
  viewport?: { width: number; height: number };
  /** An origin on loopback that takes the web-font service's requests in place of the service. */
  fontHost?: string;
}

const fontService = "https://fonts.googleapis.com";

export async function openPage(options: PageOptions = {}): Promise<Session> {
  const profile = freshProfileDir();
  // A persistent context is how playwright takes a fresh --user-data-dir.
  const context = await chromium.launchPersistentContext(profile.path, {
    executablePath: chromiumPath,
    headless: true,
    viewport: options.viewport ?? { width: 1340, height: 860 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const refused: string[] = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith("http://127.0.0.1:")) return route.continue();
    if (options.fontHost && url.startsWith(`${fontService}/`)) return route.continue({ url: options.fontHost + url.slice(fontService.length) });
    refused.push(url);
    return route.abort();
  });
  if (options.desktop) await context.addInitScript({ path: new URL("./fake-desktop.js", import.meta.url).pathname });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(inject("pageUrl"));
  return {
    context,
    page,
    refused,
    async close() {
      await context.close();
      profile.remove();
      if (errors.length > 0) throw new Error(`uncaught errors in the page: ${errors.join("; ")}`);
    },
  };
}

/** Calls the stand-in backend directly (seeding, resets, faults). */
export async function backendCall(method: string, path: string, body?: unknown, token?: string): Promise<unknown> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(inject("backendUrl") + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text === "" ? null : JSON.parse(text);
}

/** Signs in on the card with local-development credentials. */
export async function signIn(page: Page, email: string, password = "correct-horse"): Promise<void> {
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill(password);
  await page.getByRole("button", { name: "Sign In" }).click();
  await page.getByRole("heading", { name: "Library", exact: true }).waitFor();
}

/** A local-development token of the stand-in's sign-in, for seeding as another account. */
export const devToken = (email: string, name: string) => `dev:uid_${email.replace(/[^a-z0-9]/g, "_")}:${email}:${encodeURIComponent(name)}`;

/** Publishes a title with one release on the stand-in, as `token`'s account. */
export async function seedTitle(token: string, gameId: string, title: string, release: { id: string; label: string; contents: string[] }): Promise<void> {
  await backendCall("POST", "/v1/games", { gameId, title, tagline: release.label, description: `${title}, seeded for the browser tests.` }, token);
  const chunks = [];
  for (const text of release.contents) {
    const bytes = new TextEncoder().encode(text);
    const hash = createHash("sha256").update(bytes).digest("hex");
    const response = await fetch(`${inject("backendUrl")}/v1/chunks/${hash}`, { method: "PUT", headers: { Authorization: `Bearer ${token}` }, body: bytes });
    if (!response.ok) throw new Error(`chunk upload failed: ${response.status}`);
    chunks.push({ stored_hash_hex: hash });
  }
  await backendCall(
    "POST",
    "/v1/releases",
    { game_id: gameId, release_id: release.id, version_label: release.label, description: "", platform: "linux", manifest: { game_id: gameId, release_id: release.id, chunks } },
    token,
  );
}

/** A navigation button of the sidebar. */
export const nav = (page: Page, label: "Library" | "Creator Hub" | "Account") => page.locator(".spine-nav .spine-btn", { hasText: label });

/** A host on loopback that accepts connections and never answers them. */
export async function stallingHost(): Promise<{ origin: string; connections(): number; close(): void }> {
  const sockets = new Set<Socket>();
  let connections = 0;
  const server = createServer((socket) => {
    connections += 1;
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `https://127.0.0.1:${port}`,
    connections: () => connections,
    close() {
      for (const socket of sockets) socket.destroy();
      server.close();
    },
  };
}
