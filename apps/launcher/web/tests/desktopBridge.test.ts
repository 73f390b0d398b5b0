import { describe, expect, it, vi } from "vitest";
import {
  compileGameFolder,
  fetchRuntimeOverview,
  launchInstalledGame,
  listGameSaves,
  openExternalUrl,
  pickGameFolder,
  readStagedChunk,
  rollbackInstalledGame,
  writeDownloadedChunk,
} from "../src/desktop/commands";
import { onGameRunning, onSavesUpdated } from "../src/desktop/events";
import { isDesktopShell } from "../src/desktop/ipcBridge";
import { isWindowMaximized, toggleMaximizeWindow } from "../src/desktop/windowOps";
import { installFakeDesktop } from "./helpers/fakeDesktop";

describe("in a plain browser", () => {
  it("degrades the overview and the saves to empty values", async () => {
    expect(isDesktopShell()).toBe(false);
    expect(await fetchRuntimeOverview()).toEqual({ native_desktop: false, runtime_root: "", installed_games: [] });
    expect(await listGameSaves("g")).toEqual([]);
  });

  it.each([
    [() => pickGameFolder(), "browse local game folders"],
    [() => compileGameFolder({ inputDir: "/x", gameId: "g", releaseId: "r" }), "package and upload a local game folder"],
    [() => launchInstalledGame("g"), "launch installed games"],
    [() => rollbackInstalledGame("g"), "restore a previous game version"],
  ])("fails desktop-only wrapper %# with the open-the-app message", async (call, action) => {
    await expect(call()).rejects.toThrow(new Error(`Open the Quorvel desktop app to ${action} on your computer.`));
  });

  it("opens web addresses in a new browser tab, and nothing else", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await openExternalUrl("https://quorvel.app/help");
    await expect(openExternalUrl("javascript:alert(document.cookie)")).resolves.toBeUndefined();
    await openExternalUrl(" data:text/html,<b>x</b>");
    expect(open.mock.calls).toEqual([["https://quorvel.app/help", "_blank", "noopener,noreferrer"]]);
  });
});

describe("inside the desktop window", () => {
  it("invokes each command with its argument object", async () => {
    const desktop = installFakeDesktop({
      quorvel_pick_folder: () => null,
      quorvel_compile_renpy_dir: () => ({
        file_count: 3,
        container_bytes: 10,
        platform: "linux",
        entry_point: "game.sh",
        signed_manifest_envelope: { manifest: { chunks: [] } },
      }),
      quorvel_rollback_game: () => ({ game_id: "g", active_release_id: "r1", previous_release_id: "r2" }),
      quorvel_open_external_url: () => null,
    });
    expect(await pickGameFolder()).toBeNull();
    await compileGameFolder({ inputDir: "/games/x", gameId: "game_x", releaseId: "rel_1" });
    await rollbackInstalledGame("game x");
    await openExternalUrl("https://quorvel.app");
    expect(desktop.calls.map(({ cmd, args }) => [cmd, args])).toEqual([
      ["quorvel_pick_folder", {}],
      ["quorvel_compile_renpy_dir", { inputDir: "/games/x", gameId: "game_x", releaseId: "rel_1", gameName: null }],
      ["quorvel_rollback_game", { gameId: "game x" }],
      ["quorvel_open_external_url", { url: "https://quorvel.app" }],
    ]);
  });

  it("sends a downloaded chunk as raw bytes with its hash header, and reads staged chunks as bytes", async () => {
    const desktop = installFakeDesktop({ quorvel_read_staged_chunk: () => new Uint8Array([7, 7, 7]).buffer });
    const bytes = new Uint8Array([1, 2, 3]);
    await writeDownloadedChunk("c".repeat(64), bytes);
    expect(desktop.calls[0]).toEqual({ cmd: "quorvel_write_downloaded_chunk", args: bytes, options: { headers: { "x-chunk-hash": "c".repeat(64) } } });
    expect([...(await readStagedChunk("d".repeat(64)))]).toEqual([7, 7, 7]);
    expect(desktop.calls[1].args).toEqual({ storedHashHex: "d".repeat(64) });
  });

  it("passes a command's error text through as it came", async () => {
    installFakeDesktop({ quorvel_launch_game: () => Promise.reject("Game 'g' is not installed or has no active verified release") });
    await expect(launchInstalledGame("g")).rejects.toBe("Game 'g' is not installed or has no active verified release");
  });

  it.each([
    ["quorvel_runtime_overview", () => fetchRuntimeOverview(), { installed_games: [{ game_id: 5 }] }, "answer.installed_games[0].game_id is not a text"],
    ["quorvel_list_game_saves", () => listGameSaves("g"), { files: [] }, "answer is not a list"],
    ["quorvel_launch_game", () => launchInstalledGame("g"), { report: { crashed: "no" }, save_files: [] }, "answer.report.crashed is not true or false"],
    ["quorvel_read_staged_chunk", () => readStagedChunk("a".repeat(64)), "AAEC", "answer is not raw bytes"],
    ["quorvel_pick_folder", () => pickGameFolder(), 17, "answer is not a text"],
  ])("rejects a malformed answer of %s with a clear message", async (cmd, call, answer, detail) => {
    installFakeDesktop({ [cmd]: () => answer });
    await expect(call()).rejects.toThrow(`The launcher (${cmd}) sent an answer that could not be read (${detail}).`);
  });

  it("delivers the launcher's events and drops payloads it cannot read", async () => {
    const desktop = installFakeDesktop();
    const running = vi.fn();
    const saves = vi.fn();
    const unsubscribe = await onGameRunning(running);
    await onSavesUpdated(saves);
    desktop.emit("quorvel-game-running", { game_id: "g1" });
    desktop.emit("quorvel-game-running", { game: "g1" });
    desktop.emit("quorvel-saves-updated", { game_id: "g1", save_files: [{ file_name: "1-1-LT1.save", bytes: 10, modified_at: "2026-01-01T00:00:00+00:00" }] });
    desktop.emit("quorvel-saves-updated", { game_id: "g1", save_files: "nope" });
    expect(running.mock.calls).toEqual([[{ game_id: "g1" }]]);
    expect(saves).toHaveBeenCalledTimes(1);
    await unsubscribe();
    expect(desktop.listenerCount("quorvel-game-running")).toBe(0);
  });

  it("drives the page's own window by its label", async () => {
    const desktop = installFakeDesktop({ "plugin:window|is_maximized": () => true });
    await toggleMaximizeWindow();
    expect(await isWindowMaximized()).toBe(true);
    expect(desktop.calls.map(({ cmd, args }) => [cmd, args])).toEqual([
      ["plugin:window|toggle_maximize", { label: "main" }],
      ["plugin:window|is_maximized", { label: "main" }],
    ]);
  });
});
