import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeAudio } from "./helpers/fakeAudio";
import { installStandinBackend, seedTitle } from "./helpers/fakeBackend";
import { installFakeDesktop } from "./helpers/fakeDesktop";
import { installFakeNative } from "./helpers/fakeNative";
import { button, notice, renderApp, settle, signOutAndIn, storedSession } from "./helpers/renderApp";

const rel = (release_id: string, version_label: string, chunks: string[]) => ({ release_id, version_label, chunks });
const status = (title: string) =>
  [...document.querySelectorAll(".edition-row")].find((row) => row.querySelector(".edition-row-title")?.textContent === title)?.querySelector(".edition-row-meta span:last-child")
    ?.textContent;

async function library(setup?: (seed: typeof seedTitle, backend: ReturnType<typeof installStandinBackend>["backend"], token: string) => Promise<void>) {
  const session = storedSession();
  const { backend, requests } = installStandinBackend();
  await seedTitle(backend, session.idToken, { gameId: "game_moon", title: "Moonlit Letters", description: "A quiet romance.", releases: [rel("rel_1", "Chapter 1", ["a", "b"]), rel("rel_2", "Chapter 2", ["a", "c", "d"])] });
  await seedTitle(backend, session.idToken, { gameId: "game_empty", title: "Unreleased Tale" });
  await setup?.(seedTitle, backend, session.idToken);
  return { session, backend, requests };
}

describe("Library in a plain browser", () => {
  it("lists every game as Ready with Install, whose action asks for the desktop app before any request", async () => {
    const { requests } = await library();
    const audio = installFakeAudio();
    await renderApp();
    expect(status("Moonlit Letters")).toBe("Ready");
    expect(status("Unreleased Tale")).toBe("Ready");
    expect(screen.getByText("Not installed")).toBeTruthy();
    const before = requests.length;
    fireEvent.click(button("Install"));
    await settle();
    expect(notice()?.textContent).toContain("Open the Quorvel desktop app to download and install games on your computer.");
    expect(requests.length).toBe(before);
    expect(audio.sounds()).toEqual(["sparkle", "error"]);
    expect(screen.queryByText("No save files on this computer yet.", { exact: false })).toBeTruthy();
  });
});

describe("install and update", () => {
  it("reports a title without a release with only the error notice and its sound", async () => {
    await library();
    installFakeNative();
    const audio = installFakeAudio();
    await renderApp();
    fireEvent.click(screen.getByText("Unreleased Tale"));
    await settle();
    expect(screen.getAllByText("None").length).toBeGreaterThan(0);
    fireEvent.click(button("Install"));
    await settle();
    expect(notice()?.textContent).toContain("This title does not have a published release yet.");
    expect(audio.sounds()).toEqual(["click", "error"]);
    expect(document.querySelector(".progress-card")).toBeNull();
  });

  it("installs the live release, then updates to a newer one and shows what the update downloaded", async () => {
    const { backend, session } = await library();
    const native = installFakeNative();
    native.saves.set("game_moon", [{ file_name: "auto-1-LT1.save", bytes: 3000, modified_at: "2026-04-02T09:30:00+00:00" }]);
    await renderApp();
    const progressTitles: string[] = [];
    const observer = new MutationObserver(() => {
      const title = document.querySelector(".progress-card-title")?.textContent;
      if (title && progressTitles.at(-1) !== title) progressTitles.push(title);
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });

    fireEvent.click(button("Install"));
    await settle(10);
    observer.disconnect();
    expect(progressTitles).toEqual(["Preparing Moonlit Letters", "Downloading Moonlit Letters", "Installing Moonlit Letters", "Finishing Moonlit Letters"]);
    expect(document.querySelector(".progress-card")).toBeNull();
    expect(notice()?.textContent).toContain("Moonlit Letters (Chapter 2) is ready to play!");
    expect(status("Moonlit Letters")).toBe("Installed");
    expect(screen.getByText("Installed · Chapter 2")).toBeTruthy();
    expect(screen.getByText("Auto Save 1")).toBeTruthy();
    expect(screen.queryByText("Latest Update")).toBeNull();
    expect(button("Play")).toBeTruthy();

    // A new release goes live; the focus reload offers the update.
    const chunk = new TextEncoder().encode("e");
    const { createHash } = await import("node:crypto");
    const hash = createHash("sha256").update(chunk).digest("hex");
    backend.handle({ method: "PUT", url: `/v1/chunks/${hash}`, headers: { authorization: `Bearer ${session.idToken}` }, body: chunk });
    const manifest = { game_id: "game_moon", release_id: "rel_3", chunks: [{ stored_hash_hex: hash }] };
    backend.handle({
      method: "POST",
      url: "/v1/releases",
      headers: { authorization: `Bearer ${session.idToken}` },
      body: new TextEncoder().encode(JSON.stringify({ game_id: "game_moon", release_id: "rel_3", version_label: "Chapter 3", description: "", platform: "linux", manifest })),
    });
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(screen.getByText("Update Available")).toBeTruthy();
    fireEvent.click(button("Update to Chapter 3"));
    await settle(10);
    expect(notice()?.textContent).toContain("Moonlit Letters (Chapter 3) is ready to play!");
    expect(screen.getByText("Latest Update").parentElement!.textContent).toBe("Latest UpdateUpdated to Chapter 3 by downloading 1 B of changed files.");
    expect(button("Restore Chapter 2")).toBeTruthy();
  });

  it("reloads nothing for the old account when an install ends after a sign-out", async () => {
    const { requests } = await library();
    let finish!: () => void;
    installFakeNative({
      quorvel_install_or_update_from_manifest: () =>
        new Promise((resolve) => {
          finish = () =>
            resolve({
              state: { game_id: "game_moon", active_release_id: "rel_2", previous_release_id: null },
              plan: { game_id: "game_moon", from_release_id: null, to_release_id: "rel_2", download_stored_bytes: 3, savings_percent: 0 },
            });
        }),
    });
    await renderApp();
    fireEvent.click(button("Install"));
    await settle(10);
    expect(screen.getByText("Installing Moonlit Letters")).toBeTruthy();
    fireEvent.click(button("Sign Out"));
    await settle();
    expect(screen.getByText("Welcome back!")).toBeTruthy();

    const before = requests.length;
    await act(async () => finish());
    await settle(10);
    // The install's notice shows on the card; the reload asked the backend nothing.
    expect(notice()?.textContent).toContain("Moonlit Letters (Chapter 2) is ready to play!");
    expect(requests.slice(before).map((r) => `${r.method} ${r.path}`)).toEqual([]);
    expect(screen.getByText("Welcome back!")).toBeTruthy();
  });

  it("shows the install command's failure and leaves the screen as it was", async () => {
    await library();
    installFakeNative({ quorvel_install_or_update_from_manifest: () => Promise.reject("Format error: invalid signature") });
    await renderApp();
    fireEvent.click(button("Install"));
    await settle(10);
    expect(notice()?.textContent).toContain("Format error: invalid signature");
    expect(status("Moonlit Letters")).toBe("Ready");
    expect(document.querySelector(".progress-card")).toBeNull();
    expect((button("Install") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("the focus across an action started from the keyboard", () => {
  // A browser may drop the focus of a button that is disabled while the
  // action runs, as Chromium does (jsdom keeps it: the test drops it).
  async function installHeld(outcome: "installs" | "fails", meanwhile: () => void) {
    await library();
    let finish!: () => void;
    const native = installFakeNative({
      quorvel_install_or_update_from_manifest: () =>
        new Promise((resolve, reject) => {
          finish = () => {
            if (outcome === "fails") return reject("Format error: invalid signature");
            const state = { game_id: "game_moon", active_release_id: "rel_2", previous_release_id: null };
            native.installs.set("game_moon", state);
            resolve({ state, plan: { game_id: "game_moon", from_release_id: null, to_release_id: "rel_2", download_stored_bytes: 3, savings_percent: 0 } });
          };
        }),
    });
    await renderApp();
    const install = button("Install");
    install.focus();
    fireEvent.click(install);
    await settle(10);
    expect((install as HTMLButtonElement).disabled).toBe(true);
    act(meanwhile);
    await act(async () => finish());
    await settle(10);
  }
  const focused = () => document.activeElement?.textContent;
  // Leaves the focus nowhere, on the document's body.
  const dropFocus = () => {
    const somewhere = document.body.appendChild(document.createElement("button"));
    somewhere.focus();
    somewhere.remove();
    expect(document.activeElement).toBe(document.body);
  };

  it.each([
    ["installs", "Play"],
    ["fails", "Install"],
  ] as const)("goes to the pane's first action when the install %s", async (outcome, control) => {
    await installHeld(outcome, dropFocus);
    expect(document.activeElement).toBe(button(control));
  });

  it("stays where the user put it while the action ran", async () => {
    await installHeld("installs", () => {
      dropFocus();
      (screen.getByText("Unreleased Tale").closest("button") as HTMLElement).focus();
    });
    expect(focused()).toContain("Unreleased Tale");
  });
});

describe("play", () => {
  it("shows Running from the game-running event until the launch answers, and reports a crash", async () => {
    await library();
    const native = installFakeNative();
    native.installs.set("game_moon", { game_id: "game_moon", active_release_id: "rel_2", previous_release_id: null });
    const audio = installFakeAudio();
    await renderApp();
    fireEvent.click(button("Play"));
    await settle();
    expect(screen.getByText("Launching Moonlit Letters")).toBeTruthy();
    expect((button("Play") as HTMLButtonElement).disabled).toBe(true);

    act(() => native.emit("quorvel-game-running", { game_id: "game_moon" }));
    expect(document.querySelector(".progress-card")).toBeNull();
    expect(status("Moonlit Letters")).toBe("Running");
    const running = button("Running") as HTMLButtonElement;
    expect(running.disabled).toBe(true);
    expect(running.className).toBe("btn");
    fireEvent.click(running);
    await settle();
    expect(native.commandsCalled().filter((c) => c === "quorvel_launch_game")).toHaveLength(1);

    act(() =>
      native.finishLaunch({
        report: { crashed: true, exit_code: 1 },
        save_files: [{ file_name: "quick-4-LT1.save", bytes: 1, modified_at: "" }],
      }),
    );
    await settle();
    expect(notice()?.textContent).toContain("Moonlit Letters closed unexpectedly (code 1).");
    expect(status("Moonlit Letters")).toBe("Installed");
    expect(screen.getByText("Quick Save 4")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
    expect(audio.sounds()).toEqual(["sparkle", "error"]);
  });

  it.each([
    [{ crashed: false, exit_code: 0 }, "Moonlit Letters closed cleanly. Your saves are safe."],
    [{ crashed: true, exit_code: null }, "Moonlit Letters closed unexpectedly (code unknown)."],
  ])("reports the session %j", async (report, text) => {
    await library();
    const native = installFakeNative();
    native.installs.set("game_moon", { game_id: "game_moon", active_release_id: "rel_2", previous_release_id: null });
    await renderApp();
    fireEvent.click(button("Play"));
    await settle();
    act(() => native.finishLaunch({ report, save_files: [] }));
    await settle();
    expect(notice()?.textContent).toContain(text);
  });
});

describe("restore", () => {
  it("restores the previous release and then offers the update to the release it left", async () => {
    await library();
    const native = installFakeNative();
    native.installs.set("game_moon", { game_id: "game_moon", active_release_id: "rel_2", previous_release_id: "rel_1" });
    const audio = installFakeAudio();
    await renderApp();
    fireEvent.click(button("Restore Chapter 1"));
    await settle();
    expect(notice()?.textContent).toContain("Restored Moonlit Letters to Chapter 1.");
    expect(screen.getByText("Installed · Chapter 1")).toBeTruthy();
    expect(button("Update to Chapter 2")).toBeTruthy();
    expect(button("Restore Chapter 2")).toBeTruthy();
    expect(audio.sounds()).toEqual(["click", "success"]);
  });

  it("shows the rollback command's text when it fails", async () => {
    await library();
    const native = installFakeNative({ quorvel_rollback_game: () => Promise.reject("No previous release available to roll back to for game 'game_moon'") });
    native.installs.set("game_moon", { game_id: "game_moon", active_release_id: "rel_2", previous_release_id: "rel_1" });
    await renderApp();
    fireEvent.click(button("Restore Chapter 1"));
    await settle();
    expect(notice()?.textContent).toContain("No previous release available to roll back to for game 'game_moon'");
    expect(screen.getByText("Installed · Chapter 2")).toBeTruthy();
  });
});

describe("a library that could not be loaded", () => {
  const emptyText = "Your library is empty";
  const unavailable = () => screen.queryByRole("heading", { name: "Your library could not be loaded" });
  const installed = { installed_games: [{ game_id: "game_moon", active_release_id: "rel_2", previous_release_id: null }] };

  /** The stand-in behind a network that fails every request, as WebKit reports it, while `down()` says so. */
  function backendBehind(down: () => boolean) {
    const setup = installStandinBackend();
    const reach = globalThis.fetch;
    vi.stubGlobal("fetch", (...args: Parameters<typeof fetch>) => (down() ? Promise.reject(new TypeError("Load failed")) : reach(...args)));
    return setup;
  }

  it.each([
    ["the backend cannot be reached", "Load failed", true],
    ["the catalogue fails", "Request failed (503)", true],
    ["the runtime overview fails", "poisoned lock: another task failed inside", false],
  ])("says so with the failure's text when %s at start-up, never that it is empty", async (_, text, withNotice) => {
    const session = storedSession();
    const { backend } = backendBehind(() => text === "Load failed");
    await seedTitle(backend, session.idToken, { gameId: "game_moon", title: "Moonlit Letters" });
    if (text.startsWith("Request failed")) backend.state.faults.push({ method: "GET", path: "/v1/games", status: 503, body: {}, times: 1 });
    installFakeDesktop({ quorvel_runtime_overview: () => (text.startsWith("poisoned") ? Promise.reject(text) : installed) });
    await renderApp();
    expect(unavailable()).toBeTruthy();
    expect(unavailable()!.parentElement!.textContent).toBe(`Your library could not be loaded${text}Refresh Library`);
    expect(screen.queryByText(emptyText)).toBeNull();
    expect(notice()?.textContent ?? null).toBe(withNotice ? `${text}Close` : null);
  });

  it("keeps saying so across a sign-out and sign-in while the backend is down, and shows the games once it answers", async () => {
    const session = storedSession();
    let down = false;
    const { backend } = backendBehind(() => down);
    await seedTitle(backend, session.idToken, { gameId: "game_moon", title: "Moonlit Letters" });
    installFakeDesktop({ quorvel_runtime_overview: () => installed });
    await renderApp();
    expect(status("Moonlit Letters")).toBe("Installed");

    // Down while signed in: the catalogue of this session stays.
    down = true;
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(notice()?.textContent).toContain("Load failed");
    expect(status("Moonlit Letters")).toBe("Installed");

    // A sign-out ends that catalogue; the next sign-in cannot load one.
    await signOutAndIn();
    expect(unavailable()).toBeTruthy();
    expect(screen.queryByText(emptyText)).toBeNull();

    down = false;
    fireEvent.click(button("Refresh Library"));
    await settle();
    expect(unavailable()).toBeNull();
    expect(status("Moonlit Letters")).toBe("Installed");
  });

  it("shows the empty sheet for a catalogue that loaded and is empty, also after a failed load", async () => {
    storedSession();
    let down = true;
    backendBehind(() => down);
    installFakeDesktop();
    await renderApp();
    expect(unavailable()).toBeTruthy();
    down = false;
    fireEvent.click(button("Refresh Library"));
    await settle();
    expect(unavailable()).toBeNull();
    expect(screen.getByText(emptyText)).toBeTruthy();
  });
});
