// One wrapper per launcher command the page uses. Each asks isDesktopShell
// first: inside the desktop window it invokes the command and hands back its
// answer (checked, otherwise unchanged); in a plain browser it answers an
// empty value or fails through requireDesktop before doing anything.
import { ipcBridge, isDesktopShell, requireDesktop } from "./ipcBridge";
import {
  emptyRuntimeOverview,
  parseChunkBytes,
  parseCompileResult,
  parseInstallationState,
  parseInstallOrUpdateResult,
  parseLaunchResult,
  parsePickedFolder,
  parseRuntimeOverview,
  parseSaveList,
  type CompileResult,
  type InstallationState,
  type InstallOrUpdateResult,
  type LaunchResult,
  type RuntimeOverview,
  type SaveFileEntry,
} from "./records";

/** Action phrases of requireDesktop, one per desktop-only operation. */
export const desktopActions = {
  pickGameFolder: "browse local game folders",
  compileGameFolder: "package and upload a local game folder",
  uploadReleaseChunks: "upload game files",
  installFromBackend: "download and install games",
  launchInstalledGame: "launch installed games",
  rollbackInstalledGame: "restore a previous game version",
} as const;

export async function fetchRuntimeOverview(): Promise<RuntimeOverview> {
  if (!isDesktopShell()) return emptyRuntimeOverview();
  return parseRuntimeOverview(await ipcBridge().invoke("quorvel_runtime_overview", {}));
}

export async function listGameSaves(gameId: string): Promise<SaveFileEntry[]> {
  if (!isDesktopShell()) return [];
  return parseSaveList("quorvel_list_game_saves", await ipcBridge().invoke("quorvel_list_game_saves", { gameId }));
}

export async function pickGameFolder(): Promise<string | null> {
  if (!isDesktopShell()) requireDesktop(desktopActions.pickGameFolder);
  return parsePickedFolder(await ipcBridge().invoke("quorvel_pick_folder", {}));
}

export interface CompileOptions {
  inputDir: string;
  gameId: string;
  releaseId: string;
  gameName?: string | null;
}

export async function compileGameFolder(options: CompileOptions): Promise<CompileResult> {
  if (!isDesktopShell()) requireDesktop(desktopActions.compileGameFolder);
  const args = { inputDir: options.inputDir, gameId: options.gameId, releaseId: options.releaseId, gameName: options.gameName ?? null };
  return parseCompileResult(await ipcBridge().invoke("quorvel_compile_renpy_dir", args));
}

export async function launchInstalledGame(gameId: string): Promise<LaunchResult> {
  if (!isDesktopShell()) requireDesktop(desktopActions.launchInstalledGame);
  return parseLaunchResult(await ipcBridge().invoke("quorvel_launch_game", { gameId }));
}

export async function rollbackInstalledGame(gameId: string): Promise<InstallationState> {
  if (!isDesktopShell()) requireDesktop(desktopActions.rollbackInstalledGame);
  return parseInstallationState("quorvel_rollback_game", await ipcBridge().invoke("quorvel_rollback_game", { gameId }));
}

/**
 * Opens a web address in the user's browser; outside the desktop window, in a
 * new browser tab. There only http and https addresses are opened (the
 * launcher's command refuses every other scheme too): a "javascript:" address
 * would run in a window of the page's own origin.
 */
export async function openExternalUrl(url: string): Promise<void> {
  if (!isDesktopShell()) {
    const address = url.trim();
    if (address.startsWith("http://") || address.startsWith("https://")) window.open(address, "_blank", "noopener,noreferrer");
    return;
  }
  await ipcBridge().invoke("quorvel_open_external_url", { url });
}

// The three commands below serve the release transfers only, which have
// already passed requireDesktop.

export async function readStagedChunk(storedHashHex: string): Promise<Uint8Array> {
  return parseChunkBytes(await ipcBridge().invoke("quorvel_read_staged_chunk", { storedHashHex }));
}

export async function writeDownloadedChunk(storedHashHex: string, bytes: Uint8Array): Promise<void> {
  await ipcBridge().invoke("quorvel_write_downloaded_chunk", bytes, { headers: { "x-chunk-hash": storedHashHex } });
}

export async function installOrUpdateFromManifest(manifestJson: string): Promise<InstallOrUpdateResult> {
  return parseInstallOrUpdateResult(await ipcBridge().invoke("quorvel_install_or_update_from_manifest", { manifestJson }));
}
