import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { initialAppState, storageFigures } from "../src/app/state";
import { ProgressCard } from "../src/components/ProgressCard";
import { uiSoundsKey } from "../src/sounds";
import { installFakeAudio } from "./helpers/fakeAudio";
import { installFetch, installStandinBackend, jsonResponse, seedTitle } from "./helpers/fakeBackend";
import { installFakeDesktop } from "./helpers/fakeDesktop";
import { button, notice, renderApp, settle, signOutAndIn, storedSession } from "./helpers/renderApp";

const rowTitles = () => [...document.querySelectorAll(".edition-row-title")].map((e) => e.textContent);
const activeRow = () => document.querySelector(".edition-row.active .edition-row-title")?.textContent;

describe("start-up", () => {
  it("without a stored session shows the sign-in card, asks the native side once and the backend never", async () => {
    const requests = installFetch(() => jsonResponse(500, {}));
    const desktop = installFakeDesktop();
    await renderApp();
    expect(screen.getByRole("heading", { name: "Welcome back!" })).toBeTruthy();
    expect(desktop.commandsCalled().filter((c) => c === "quorvel_runtime_overview")).toHaveLength(1);
    expect(requests).toHaveLength(0);
  });

  it("with a stored session and three games selects the first, lists its saves and counts the games", async () => {
    const session = storedSession();
    const { backend, requests } = installStandinBackend();
    for (const [gameId, title] of [["game_c", "Cedar"], ["game_a", "Aster"], ["game_b", "Birch"]]) await seedTitle(backend, session.idToken, { gameId, title });
    const desktop = installFakeDesktop({
      quorvel_list_game_saves: (args) => ((args as { gameId: string }).gameId === "game_c" ? [{ file_name: "1-2-LT1.save", bytes: 2048, modified_at: "2026-03-01T10:00:00+00:00" }] : []),
    });
    await renderApp();
    expect(rowTitles()).toEqual(["Cedar", "Aster", "Birch"]);
    expect(activeRow()).toBe("Cedar");
    expect(within(button(/Library/)).getByText("3")).toBeTruthy();
    expect(desktop.calls.filter((c) => c.cmd === "quorvel_list_game_saves").map((c) => c.args)).toEqual([{ gameId: "game_c" }]);
    expect(screen.getByText("Page 1 · Slot 2")).toBeTruthy();
    expect(requests.map((r) => r.headers.authorization)).toEqual([`Bearer ${session.idToken}`, `Bearer ${session.idToken}`]);
  });

  it("with an empty catalogue shows no count, selects nothing and shows the empty sheet", async () => {
    storedSession();
    installStandinBackend();
    const desktop = installFakeDesktop();
    await renderApp();
    expect(button("Library").querySelector(".spine-count")).toBeNull();
    expect(screen.getByText("Open Creator Hub")).toBeTruthy();
    expect(desktop.commandsCalled()).not.toContain("quorvel_list_game_saves");
  });

  it("keeps the selection across a reload on focus when still listed, else takes the first game", async () => {
    const session = storedSession();
    const { backend } = installStandinBackend();
    for (const [gameId, title] of [["game_a", "Aster"], ["game_b", "Birch"], ["game_c", "Cedar"]]) await seedTitle(backend, session.idToken, { gameId, title });
    await renderApp();
    fireEvent.click(screen.getByText("Birch"));
    await settle();
    // The backend now lists the games in another order.
    const games = backend.state.games;
    const reordered = [...games.entries()].reverse();
    games.clear();
    for (const [k, v] of reordered) games.set(k, v);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(rowTitles()).toEqual(["Cedar", "Birch", "Aster"]);
    expect(activeRow()).toBe("Birch");
    games.delete("game_b");
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(activeRow()).toBe("Cedar");
  });

  it("shows a failed load as an error notice and keeps the catalogue it had", async () => {
    const session = storedSession();
    const { backend } = installStandinBackend();
    await seedTitle(backend, session.idToken, { gameId: "game_a", title: "Aster" });
    installFakeDesktop();
    await renderApp();
    backend.state.faults.push({ method: "GET", path: "/v1/games", status: 503, body: {}, times: 1 });
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(notice()?.textContent).toContain("Request failed (503)");
    expect(notice()?.className).toBe("notice-bar error");
    expect(rowTitles()).toEqual(["Aster"]);
  });

  it("follows saves events of the selected game only", async () => {
    const session = storedSession();
    const { backend } = installStandinBackend();
    await seedTitle(backend, session.idToken, { gameId: "game_a", title: "Aster" });
    await seedTitle(backend, session.idToken, { gameId: "game_b", title: "Birch" });
    const desktop = installFakeDesktop();
    await renderApp();
    const save = (name: string) => ({ file_name: name, bytes: 10, modified_at: "2026-03-01T10:00:00+00:00" });
    act(() => desktop.emit("quorvel-saves-updated", { game_id: "game_b", save_files: [save("quick-1-LT1.save")] }));
    expect(screen.queryByText("Quick Save 1")).toBeNull();
    act(() => desktop.emit("quorvel-saves-updated", { game_id: "game_a", save_files: [save("auto-2-LT1.save"), save("persistent")] }));
    expect(screen.getByText("Auto Save 2")).toBeTruthy();
    expect(screen.getByText("Game Progress & Settings")).toBeTruthy();
  });
});

describe("sidebar", () => {
  it("plays the click sound for the current view and the navigation chime for another; the view survives signing out and in", async () => {
    storedSession();
    installStandinBackend();
    installFakeDesktop();
    const audio = installFakeAudio();
    await renderApp();
    fireEvent.click(button("Library"));
    expect(audio.sounds()).toEqual(["click"]);
    fireEvent.click(button("Creator Hub"));
    expect(audio.sounds()).toEqual(["click", "navigate"]);
    expect(button("Creator Hub").getAttribute("aria-current")).toBe("page");
    expect(button("Library").getAttribute("aria-current")).toBeNull();
    await signOutAndIn();
    expect(screen.getByRole("heading", { name: "Creator Hub" })).toBeTruthy();
  });

  it("switches sounds off silently and on with the chime, storing the choice", async () => {
    storedSession();
    installStandinBackend();
    const audio = installFakeAudio();
    await renderApp();
    const toggle = () => screen.getByRole("button", { name: /UI Sounds/ });
    expect(toggle().textContent).toBe("UI SoundsOn");
    fireEvent.click(toggle());
    expect(toggle().getAttribute("aria-pressed")).toBe("false");
    expect(toggle().textContent).toBe("UI SoundsMuted");
    expect(window.localStorage.getItem(uiSoundsKey)).toBe("0");
    fireEvent.click(button("Library"));
    expect(audio.sounds()).toEqual([]);
    fireEvent.click(toggle());
    expect(audio.sounds()).toEqual(["toggle-on"]);
    expect(window.localStorage.getItem(uiSoundsKey)).toBe("1");
  });

  it("shows the storage meter only with a quota, full when the usage exceeds it", async () => {
    storedSession();
    let account: Record<string, unknown> = { account_id: "a", display_name: "Backend Name", r2_quota_bytes: 0 };
    installFetch((req) => jsonResponse(200, req.path === "/v1/me" ? { account } : { games: [] }));
    await renderApp();
    expect(screen.queryByText("Creator Storage")).toBeNull();
    expect(screen.getAllByText("Backend Name").length).toBeGreaterThan(0);
    account = { account_id: "a", r2_quota_bytes: 1_073_741_824, r2_used_bytes: 1_610_612_736 };
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(screen.getByText("1.5 GB / 1.0 GB")).toBeTruthy();
    expect((document.querySelector(".quota-fill") as HTMLElement).style.transform).toBe("scaleX(1)");
    expect(storageFigures({ ...initialAppState(null, true), me: { account: { account_id: "a", display_name: null, r2_quota_bytes: 400, r2_used_bytes: 100, role: null } } }).percent).toBe(25);
  });
});

describe("progress card", () => {
  it("shows 0% with a 4% fill, and an unknown percent as Working… with the sliding fill", () => {
    const { rerender } = render(<ProgressCard progress={{ title: "Uploading Moon", detail: "Starting upload (0 of 3 parts)…", percent: 0, current: 0, total: 3 }} />);
    expect(screen.getByText("0%")).toBeTruthy();
    expect((document.querySelector(".progress-fill") as HTMLElement).style.width).toBe("4%");
    expect(screen.queryByText(/0 \/ 3|of 3$/)).toBeNull();
    rerender(<ProgressCard progress={{ title: "Launching Moon", detail: "", percent: null }} />);
    expect(screen.getByText("Working…")).toBeTruthy();
    const fill = document.querySelector(".progress-fill") as HTMLElement;
    expect(fill.className).toBe("progress-fill indeterminate");
    expect(fill.style.width).toBe("");
  });
});

describe("title bar", () => {
  it("toggles maximised from the button after the click sound, and follows the window's answers", async () => {
    let maximized = false;
    const desktop = installFakeDesktop({
      "plugin:window|toggle_maximize": () => {
        maximized = !maximized;
        return null;
      },
      "plugin:window|is_maximized": () => maximized,
    });
    const audio = installFakeAudio();
    await renderApp();
    const frame = () => document.querySelector(".quorvel-window-frame")!;
    expect(frame().className).toBe("quorvel-window-frame");
    fireEvent.click(screen.getByRole("button", { name: "Maximize window" }));
    await settle();
    expect(audio.sounds()).toEqual(["click"]);
    expect(frame().className).toBe("quorvel-window-frame is-maximized");
    expect(screen.getByRole("button", { name: "Restore window" }).title).toBe("Restore");
    // A resize made by the window layer itself (its own double click) is followed too.
    maximized = false;
    act(() => desktop.emit("quorvel://resize", { width: 1340, height: 860 }));
    await settle();
    expect(frame().className).toBe("quorvel-window-frame");
  });

  it("a press on the logo chip moves the window only once the pointer moves with the button held; a double click toggles without a sound", async () => {
    const desktop = installFakeDesktop();
    const audio = installFakeAudio();
    await renderApp();
    const chip = document.querySelector(".titlebar-logo-chip")!;
    const drag = document.querySelector(".titlebar-drag")!;
    expect(drag.hasAttribute("data-quorvel-drag-region")).toBe(true);
    const windowCalls = async () => {
      await settle();
      return desktop.commandsCalled().filter((c) => c.startsWith("plugin:window|") && c !== "plugin:window|is_maximized");
    };
    // A double click: presses and releases in place, no move.
    fireEvent.mouseDown(chip, { buttons: 1, detail: 1, clientX: 20, clientY: 20 });
    fireEvent.mouseUp(window, { clientX: 20, clientY: 20 });
    fireEvent.mouseMove(window, { buttons: 0, clientX: 30, clientY: 20 });
    fireEvent.mouseDown(chip, { buttons: 1, detail: 2, clientX: 20, clientY: 20 });
    fireEvent.mouseUp(window, { clientX: 20, clientY: 20 });
    expect(await windowCalls()).toEqual(["plugin:window|toggle_maximize"]);
    // Other buttons and presses on the drag area itself are not the page's.
    fireEvent.mouseDown(chip, { buttons: 2, detail: 1, clientX: 20, clientY: 20 });
    fireEvent.mouseMove(window, { buttons: 2, clientX: 60, clientY: 20 });
    fireEvent.mouseDown(drag, { buttons: 1, detail: 1, clientX: 80, clientY: 20 });
    fireEvent.mouseMove(window, { buttons: 1, clientX: 120, clientY: 20 });
    fireEvent.mouseUp(window, { clientX: 120, clientY: 20 });
    expect(await windowCalls()).toEqual(["plugin:window|toggle_maximize"]);
    // A press that moves: a jitter within 3 pixels is still a click; further, one move starts.
    fireEvent.mouseDown(chip, { buttons: 1, detail: 1, clientX: 20, clientY: 20 });
    fireEvent.mouseMove(window, { buttons: 1, clientX: 23, clientY: 17 });
    expect(await windowCalls()).toEqual(["plugin:window|toggle_maximize"]);
    fireEvent.mouseMove(window, { buttons: 1, clientX: 24, clientY: 20 });
    fireEvent.mouseMove(window, { buttons: 1, clientX: 40, clientY: 30 });
    fireEvent.mouseUp(window, { clientX: 40, clientY: 30 });
    expect(await windowCalls()).toEqual(["plugin:window|toggle_maximize", "plugin:window|start_dragging"]);
    expect(audio.sounds()).toEqual([]);
  });

  it("in a plain browser the window buttons only play their sounds", async () => {
    const audio = installFakeAudio();
    await renderApp();
    for (const name of ["Minimize window", "Maximize window", "Close window"]) fireEvent.click(screen.getByRole("button", { name }));
    await settle();
    expect(audio.sounds()).toEqual(["click", "click", "click"]);
    expect(document.querySelector(".quorvel-window-frame")!.className).toBe("quorvel-window-frame");
  });
});
