// A small in-memory native side behind the fake bridge: a shared chunk store,
// installations with their previous release, saves, compile, launch and
// rollback; enough for the page's whole install, play and publish roads.
import { createHash } from "node:crypto";
import type { IpcArgs } from "../../src/desktop/ipcBridge";
import type { LaunchResult, SaveFileEntry } from "../../src/desktop/records";
import { installFakeDesktop, type CommandHandler } from "./fakeDesktop";

const sha = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");
const obj = (args: IpcArgs | undefined) => args as Record<string, unknown>;

interface Installation {
  game_id: string;
  active_release_id: string;
  previous_release_id: string | null;
}

export function installFakeNative(overrides: Record<string, CommandHandler> = {}) {
  const chunkStore = new Map<string, Uint8Array>();
  const installs = new Map<string, Installation>();
  const saves = new Map<string, SaveFileEntry[]>();
  let pickedFolder: string | null = null;
  let launch: { resolve: (r: LaunchResult) => void; reject: (e: unknown) => void } | null = null;

  const handlers: Record<string, CommandHandler> = {
    quorvel_runtime_overview: () => ({
      native_desktop: true,
      runtime_root: "/data/QuorvelRuntime",
      installed_games: [...installs.values()].sort((a, b) => a.game_id.localeCompare(b.game_id)).map((s) => ({ ...s, platform: "linux" })),
    }),
    quorvel_list_game_saves: (args) => saves.get(obj(args).gameId as string) ?? [],
    quorvel_pick_folder: () => pickedFolder,
    quorvel_compile_renpy_dir: (args) => {
      const { inputDir, gameId, releaseId, gameName } = obj(args) as Record<string, string>;
      if (inputDir.trim() !== inputDir || inputDir === "") return Promise.reject(`Input build directory does not exist or is not a directory: '${inputDir}'`);
      // The build's "files": three chunks derived from the folder name, one repeated.
      const parts = [`${inputDir}/script.rpy`, `${inputDir}/images.rpa`, `${inputDir}/script.rpy`].map((t) => new TextEncoder().encode(t));
      const chunks = parts.map((bytes) => {
        const hash = sha(bytes);
        chunkStore.set(hash, bytes);
        return { stored_hash_hex: hash, stored_size: bytes.length };
      });
      return {
        file_count: 2,
        container_bytes: 4096,
        platform: "linux",
        entry_point: "game.sh",
        signed_manifest_envelope: {
          algorithm: "ed25519",
          manifest: { chunks, game_id: gameId, game_name: gameName, release_id: releaseId },
          signature_hex: "ab".repeat(64),
          signer_public_key_hex: "cd".repeat(32),
        },
      };
    },
    quorvel_read_staged_chunk: (args) => {
      const bytes = chunkStore.get(obj(args).storedHashHex as string);
      return bytes ? bytes.slice().buffer : Promise.reject("No such file or directory (os error 2)");
    },
    quorvel_write_downloaded_chunk: (args, options) => {
      chunkStore.set(options!.headers!["x-chunk-hash"], new Uint8Array(args as Uint8Array));
      return null;
    },
    quorvel_install_or_update_from_manifest: (args) => {
      const envelope = JSON.parse(obj(args).manifestJson as string) as { manifest: { game_id: string; release_id: string; chunks: Array<{ stored_hash_hex: string }> } };
      const { game_id, release_id, chunks } = envelope.manifest;
      let bytes = 0;
      for (const { stored_hash_hex } of chunks) {
        const chunk = chunkStore.get(stored_hash_hex);
        if (!chunk || sha(chunk) !== stored_hash_hex) return Promise.reject(`Missing chunk '${stored_hash_hex}' from chunk provider`);
        bytes += chunk.length;
      }
      const before = installs.get(game_id);
      const state = {
        game_id,
        active_release_id: release_id,
        previous_release_id: before && before.active_release_id !== release_id ? before.active_release_id : (before?.previous_release_id ?? null),
      };
      installs.set(game_id, state);
      return { state, plan: { game_id, from_release_id: before?.active_release_id ?? null, to_release_id: release_id, download_stored_bytes: bytes, savings_percent: 0 } };
    },
    quorvel_launch_game: () =>
      new Promise<LaunchResult>((resolve, reject) => {
        launch = { resolve, reject };
      }),
    quorvel_rollback_game: (args) => {
      const gameId = obj(args).gameId as string;
      const state = installs.get(gameId);
      if (!state?.previous_release_id) return Promise.reject(`No previous release available to roll back to for game '${gameId}'`);
      const restored = { game_id: gameId, active_release_id: state.previous_release_id, previous_release_id: state.active_release_id };
      installs.set(gameId, restored);
      return restored;
    },
    ...overrides,
  };
  const desktop = installFakeDesktop(handlers);
  return {
    ...desktop,
    chunkStore,
    installs,
    saves,
    pickFolder: (folder: string | null) => (pickedFolder = folder),
    finishLaunch: (result: LaunchResult) => launch?.resolve(result),
    failLaunch: (text: string) => launch?.reject(text),
  };
}
