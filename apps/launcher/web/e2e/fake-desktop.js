// Injected before the page's own script in the desktop-mode browser tests: a
// stand-in for the window layer's bridge object (window.__QUORVEL_IPC__) with
// an in-memory native side behind it. It keeps a shared chunk store,
// installations, saves and a window state, and exposes window.__fakeNative
// for the tests to inspect and steer.
(() => {
  const chunkStore = new Map(); // stored hash -> Uint8Array
  const installs = new Map(); // game id -> { game_id, active_release_id, previous_release_id }
  const saves = new Map(); // game id -> its save files, newest first
  const listeners = new Map(); // event -> Map(id -> handler)
  const calls = [];
  let nextListener = 1;
  let nextEvent = 1;
  let maximized = false;
  let pendingLaunch = null;

  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
  const sha256 = async (bytes) => hex(await crypto.subtle.digest("SHA-256", bytes));
  const emit = (event, payload) => {
    for (const [id, handler] of listeners.get(event) ?? []) handler({ event, id, payload: structuredClone(payload) });
  };
  const overview = () => ({
    installed_games: [...installs.values()].sort((a, b) => (a.game_id < b.game_id ? -1 : 1)),
    native_desktop: true,
    runtime_root: "/home/player/.local/share/Quorvel/QuorvelRuntime",
  });

  const commands = {
    quorvel_runtime_overview: () => overview(),
    quorvel_list_game_saves: ({ gameId }) => structuredClone(saves.get(gameId) ?? []),
    quorvel_pick_folder: () => window.__fakeNative.nextPickedFolder,
    async quorvel_compile_renpy_dir({ inputDir, gameId, releaseId, gameName }) {
      if (typeof inputDir !== "string" || inputDir === "") throw `Input build directory does not exist or is not a directory: '${inputDir}'`;
      const files = ["game/script.rpy", "game/images.rpa", "game.sh"];
      const chunks = [];
      for (const path of files) {
        const bytes = new TextEncoder().encode(`${inputDir}/${path}:${"x".repeat(2000)}`);
        const hash = await sha256(bytes);
        chunkStore.set(hash, bytes);
        chunks.push({ file_path: path, stored_hash_hex: hash, stored_size: bytes.length });
      }
      return {
        container_bytes: 6144,
        entry_point: "game.sh",
        file_count: files.length,
        platform: "linux",
        signed_manifest_envelope: {
          algorithm: "ed25519",
          manifest: { chunks, game_id: gameId, game_name: gameName, release_id: releaseId, total_stored_size: 6000 },
          signature_hex: "ab".repeat(64),
          signer_public_key_hex: "cd".repeat(32),
        },
      };
    },
    quorvel_read_staged_chunk({ storedHashHex }) {
      const bytes = chunkStore.get(storedHashHex);
      if (!bytes) throw "No such file or directory (os error 2)";
      return bytes.slice().buffer;
    },
    async quorvel_write_downloaded_chunk(body, headers) {
      const hash = headers["x-chunk-hash"];
      if (!hash) throw "missing x-chunk-hash header";
      if (!(body instanceof Uint8Array || body instanceof ArrayBuffer)) throw "expected raw binary chunk body";
      chunkStore.set(hash, new Uint8Array(body));
      return null;
    },
    async quorvel_install_or_update_from_manifest({ manifestJson }) {
      const { manifest } = JSON.parse(manifestJson);
      let downloaded = 0;
      for (const { stored_hash_hex } of manifest.chunks) {
        const bytes = chunkStore.get(stored_hash_hex);
        if (!bytes || (await sha256(bytes)) !== stored_hash_hex) throw `Missing chunk '${stored_hash_hex}' from chunk provider`;
        downloaded += bytes.length;
      }
      const before = installs.get(manifest.game_id);
      const state = {
        active_release_id: manifest.release_id,
        game_id: manifest.game_id,
        previous_release_id: before && before.active_release_id !== manifest.release_id ? before.active_release_id : null,
      };
      installs.set(manifest.game_id, state);
      return {
        plan: { download_stored_bytes: downloaded, from_release_id: before?.active_release_id ?? null, game_id: manifest.game_id, to_release_id: manifest.release_id },
        state,
      };
    },
    quorvel_launch_game({ gameId }) {
      if (!installs.has(gameId)) throw `Game '${gameId}' is not installed or has no active verified release`;
      return new Promise((resolve) => {
        pendingLaunch = { gameId, resolve };
      });
    },
    quorvel_rollback_game({ gameId }) {
      const state = installs.get(gameId);
      if (!state?.previous_release_id) throw `No previous release available to roll back to for game '${gameId}'`;
      const restored = { ...state, active_release_id: state.previous_release_id, previous_release_id: state.active_release_id };
      installs.set(gameId, restored);
      return restored;
    },
    quorvel_open_external_url: () => null,
    "plugin:window|minimize": () => null,
    "plugin:window|close": () => null,
    "plugin:window|start_dragging": () => null,
    "plugin:window|toggle_maximize"() {
      maximized = !maximized;
      setTimeout(() => emit("quorvel://resize", { width: maximized ? 1920 : 1340, height: maximized ? 1080 : 860 }), 0);
      return null;
    },
    "plugin:window|is_maximized": () => maximized,
  };

  const bridge = {
    windowLabel: "main",
    async invoke(cmd, args = {}, options = {}) {
      calls.push({ cmd, raw: args instanceof Uint8Array || args instanceof ArrayBuffer, headers: options.headers ?? {} });
      const command = commands[cmd];
      if (!command) throw `Command ${cmd} not found`;
      const isRaw = args instanceof Uint8Array || args instanceof ArrayBuffer;
      if (cmd === "quorvel_write_downloaded_chunk") return command(args, options.headers ?? {});
      if (isRaw) throw "expected a JSON argument object";
      return command(structuredClone(args));
    },
    async listen(event, handler) {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return async () => {
        listeners.get(event)?.delete(id);
      };
    },
    dispatch(event, id, payload) {
      listeners.get(event)?.get(id)?.({ event, id, payload });
    },
  };
  Object.defineProperty(window, "__QUORVEL_IPC__", { value: bridge, configurable: false, writable: false });

  window.__fakeNative = {
    calls,
    chunkStore,
    installs,
    saves,
    nextPickedFolder: null,
    clearChunks: () => chunkStore.clear(),
    isMaximized: () => maximized,
    /** Tells the page the launched game runs, reports one save, then ends the session. */
    gameStarted() {
      if (!pendingLaunch) return false;
      emit("quorvel-game-running", { game_id: pendingLaunch.gameId });
      return true;
    },
    gameExited(exitCode) {
      if (!pendingLaunch) return false;
      const save_files = [{ bytes: 4096, file_name: "1-1-LT1.save", modified_at: "2026-05-01T12:00:00+00:00" }];
      emit("quorvel-saves-updated", { game_id: pendingLaunch.gameId, save_files });
      pendingLaunch.resolve({ report: { crashed: exitCode !== 0, exit_code: exitCode }, save_files });
      pendingLaunch = null;
      nextEvent += 1;
      return true;
    },
  };
})();
