// The native side's answers and event payloads as the page reads them. The
// readers check the fields the page uses and hand the value on otherwise
// unchanged, so a malformed answer becomes a clear error, not a crash.
import {
  expectObject,
  isObject,
  parseAnswer,
  readBoolean,
  readList,
  readNumber,
  readOptionalNumber,
  readOptionalText,
  readText,
  ShapeError,
  type JsonObject,
} from "../validation/shape";
import type { ManifestEnvelope } from "../api/records";

export interface InstallationState extends JsonObject {
  game_id: string;
  active_release_id: string;
  previous_release_id: string | null;
}

export interface RuntimeOverview extends JsonObject {
  installed_games: InstallationState[];
}

export interface SaveFileEntry {
  file_name: string;
  bytes: number;
  modified_at: string;
}

export interface UpdatePlan extends JsonObject {
  game_id: string;
  from_release_id: string | null;
  to_release_id: string;
  download_stored_bytes: number;
}

export interface InstallOrUpdateResult {
  state: InstallationState;
  plan: UpdatePlan;
}

export interface SessionReport extends JsonObject {
  crashed: boolean;
  exit_code: number | null;
}

export interface LaunchResult {
  report: SessionReport;
  save_files: SaveFileEntry[];
}

export interface CompileResult extends JsonObject {
  file_count: number;
  container_bytes: number;
  platform: string;
  entry_point: string;
  signed_manifest_envelope: ManifestEnvelope;
}

/** The overview answered in a plain browser, where nothing is installed. */
export const emptyRuntimeOverview = (): RuntimeOverview => ({ native_desktop: false, runtime_root: "", installed_games: [] });

export function readInstallationState(value: unknown, path: string): InstallationState {
  const obj = expectObject(value, path);
  return {
    ...obj,
    game_id: readText(obj, "game_id", path),
    active_release_id: readText(obj, "active_release_id", path),
    previous_release_id: readOptionalText(obj, "previous_release_id", path, null),
  };
}

export function readSaveFile(value: unknown, path: string): SaveFileEntry {
  const obj = expectObject(value, path);
  return {
    file_name: readText(obj, "file_name", path),
    bytes: readNumber(obj, "bytes", path),
    modified_at: readText(obj, "modified_at", path),
  };
}

function readSaveList(value: unknown, path: string): SaveFileEntry[] {
  if (!Array.isArray(value)) throw new ShapeError(path, "a list");
  return value.map((entry, i) => readSaveFile(entry, `${path}[${i}]`));
}

function launcher(command: string): string {
  return `The launcher (${command})`;
}

export function parseRuntimeOverview(value: unknown): RuntimeOverview {
  return parseAnswer(launcher("quorvel_runtime_overview"), value, (v) => {
    const obj = expectObject(v, "answer");
    return { ...obj, installed_games: readList(obj, "installed_games", "answer", readInstallationState) };
  });
}

export function parseSaveList(command: string, value: unknown): SaveFileEntry[] {
  return parseAnswer(launcher(command), value, (v) => readSaveList(v, "answer"));
}

export function parseInstallationState(command: string, value: unknown): InstallationState {
  return parseAnswer(launcher(command), value, (v) => readInstallationState(v, "answer"));
}

export function parseInstallOrUpdateResult(value: unknown): InstallOrUpdateResult {
  return parseAnswer(launcher("quorvel_install_or_update_from_manifest"), value, (v) => {
    const obj = expectObject(v, "answer");
    const plan = expectObject(obj.plan, "answer.plan");
    return {
      state: readInstallationState(obj.state, "answer.state"),
      plan: {
        ...plan,
        game_id: readText(plan, "game_id", "answer.plan"),
        from_release_id: readOptionalText(plan, "from_release_id", "answer.plan", null),
        to_release_id: readText(plan, "to_release_id", "answer.plan"),
        download_stored_bytes: readNumber(plan, "download_stored_bytes", "answer.plan"),
      },
    };
  });
}

export function parseLaunchResult(value: unknown): LaunchResult {
  return parseAnswer(launcher("quorvel_launch_game"), value, (v) => {
    const obj = expectObject(v, "answer");
    const report = expectObject(obj.report, "answer.report");
    return {
      report: {
        ...report,
        crashed: readBoolean(report, "crashed", "answer.report"),
        exit_code: readOptionalNumber(report, "exit_code", "answer.report", null),
      },
      save_files: readSaveList(obj.save_files, "answer.save_files"),
    };
  });
}

export function parseCompileResult(value: unknown): CompileResult {
  return parseAnswer(launcher("quorvel_compile_renpy_dir"), value, (v) => {
    const obj = expectObject(v, "answer");
    const envelope = expectObject(obj.signed_manifest_envelope, "answer.signed_manifest_envelope");
    expectObject(envelope.manifest, "answer.signed_manifest_envelope.manifest");
    return {
      ...obj,
      file_count: readNumber(obj, "file_count", "answer"),
      container_bytes: readNumber(obj, "container_bytes", "answer"),
      platform: readText(obj, "platform", "answer"),
      entry_point: readText(obj, "entry_point", "answer"),
      signed_manifest_envelope: envelope as ManifestEnvelope,
    };
  });
}

/** The folder picker's answer: a path, or null when the dialog was dismissed. */
export function parsePickedFolder(value: unknown): string | null {
  if (value === null || typeof value === "string") return value;
  throw new Error("The launcher (quorvel_pick_folder) sent an answer that could not be read (answer is not a text).");
}

/** Raw bytes of a read-chunk answer. */
export function parseChunkBytes(value: unknown): Uint8Array {
  // Tested by tag, not instanceof, so a buffer made in another realm passes too.
  if (Object.prototype.toString.call(value) === "[object ArrayBuffer]") return new Uint8Array(value as ArrayBuffer);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new Error("The launcher (quorvel_read_staged_chunk) sent an answer that could not be read (answer is not raw bytes).");
}

/** Payload of "quorvel-game-running", or null when it cannot be read. */
export function readGameRunningPayload(payload: unknown): { game_id: string } | null {
  return isObject(payload) && typeof payload.game_id === "string" ? { game_id: payload.game_id } : null;
}

/** Payload of "quorvel-saves-updated", or null when it cannot be read. */
export function readSavesUpdatedPayload(payload: unknown): { game_id: string; save_files: SaveFileEntry[] } | null {
  if (!isObject(payload) || typeof payload.game_id !== "string") return null;
  try {
    return { game_id: payload.game_id, save_files: readSaveList(payload.save_files, "payload.save_files") };
  } catch {
    return null;
  }
}
