// The backend's records as the page reads and sends them. Readers copy only
// the fields the page uses, after checking their types.
import {
  expectObject,
  parseAnswer,
  readList,
  readOptionalNumber,
  readOptionalText,
  readText,
  type JsonObject,
} from "../validation/shape";

export interface BackendAccount {
  account_id: string;
  /** Absent or null means: show the stored session's name. */
  display_name: string | null;
  r2_quota_bytes: number;
  r2_used_bytes: number;
  role: string | null;
}

export interface MeResponse {
  account: BackendAccount;
}

export interface CatalogRelease {
  release_id: string;
  version_label: string;
  total_stored_size: number;
  published_at: string | null;
}

export interface CatalogGame {
  game_id: string;
  title: string;
  /** Null when the backend gives none. */
  description: string | null;
  creator_name: string;
  /** Empty when the title has no banner. */
  banner_url: string;
  /** Empty when the title has no published release. */
  latest_release_id: string;
  developer_account_id: string | null;
  releases: CatalogRelease[];
}

/** A release manifest, handed on unchanged; the page reads only `chunks`. */
export type ReleaseManifest = JsonObject;

/** A release manifest envelope: signed (with signature fields) or not. */
export interface ManifestEnvelope extends JsonObject {
  manifest: ReleaseManifest;
}

export interface GameRegistration {
  gameId: string;
  title: string;
  tagline: string;
  description: string;
}

export interface BuildValidationRequest {
  game_id: string;
  release_id: string;
  platform: string;
  entry_point: string;
  total_stored_size: number;
  file_count: number;
}

export interface ReleaseRegistration {
  game_id: string;
  release_id: string;
  version_label: string;
  description: string;
  platform: string;
  manifest: ReleaseManifest;
}

const backend = "The backend";

function readAccount(value: unknown, path: string): BackendAccount {
  const obj = expectObject(value, path);
  return {
    account_id: readText(obj, "account_id", path),
    display_name: readOptionalText(obj, "display_name", path, null),
    r2_quota_bytes: readOptionalNumber(obj, "r2_quota_bytes", path, 0),
    r2_used_bytes: readOptionalNumber(obj, "r2_used_bytes", path, 0),
    role: readOptionalText(obj, "role", path, null),
  };
}

function readRelease(value: unknown, path: string): CatalogRelease {
  const obj = expectObject(value, path);
  return {
    release_id: readText(obj, "release_id", path),
    version_label: readOptionalText(obj, "version_label", path, ""),
    total_stored_size: readOptionalNumber(obj, "total_stored_size", path, 0),
    published_at: readOptionalText(obj, "published_at", path, null),
  };
}

function readGame(value: unknown, path: string): CatalogGame {
  const obj = expectObject(value, path);
  return {
    game_id: readText(obj, "game_id", path),
    title: readText(obj, "title", path),
    description: readOptionalText(obj, "description", path, null),
    creator_name: readOptionalText(obj, "creator_name", path, ""),
    banner_url: readOptionalText(obj, "banner_url", path, ""),
    latest_release_id: readOptionalText(obj, "latest_release_id", path, ""),
    developer_account_id: readOptionalText(obj, "developer_account_id", path, null),
    releases: obj.releases === undefined || obj.releases === null ? [] : readList(obj, "releases", path, readRelease),
  };
}

export function parseMeResponse(value: unknown): MeResponse {
  return parseAnswer(backend, value, (v) => ({ account: readAccount(expectObject(v, "answer").account, "answer.account") }));
}

export function parseCatalog(value: unknown): CatalogGame[] {
  return parseAnswer(backend, value, (v) => readList(expectObject(v, "answer"), "games", "answer", readGame));
}

export function parseManifestEnvelope(value: unknown): ManifestEnvelope {
  return parseAnswer(backend, value, (v) => {
    const envelope = expectObject(v, "manifest envelope");
    expectObject(envelope.manifest, "manifest envelope.manifest");
    return envelope as ManifestEnvelope;
  });
}
