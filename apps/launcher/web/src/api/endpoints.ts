// Every JSON endpoint the page calls, with the exact form of its request.
import { backendRequest, sendJson } from "./backendRequest";
import { paths } from "./paths";
import {
  parseCatalog,
  parseManifestEnvelope,
  parseMeResponse,
  type BuildValidationRequest,
  type CatalogGame,
  type GameRegistration,
  type ManifestEnvelope,
  type MeResponse,
  type ReleaseRegistration,
} from "./records";

export async function fetchMe(idToken: string): Promise<MeResponse> {
  return parseMeResponse(await backendRequest(paths.me(), idToken));
}

export async function fetchCatalog(idToken: string): Promise<CatalogGame[]> {
  return parseCatalog(await backendRequest(paths.games(), idToken));
}

export async function fetchManifestEnvelope(gameId: string, releaseId: string, idToken: string): Promise<ManifestEnvelope> {
  return parseManifestEnvelope(await backendRequest(paths.manifest(gameId, releaseId), idToken));
}

export async function registerGame(registration: GameRegistration, idToken: string): Promise<void> {
  const { gameId, title, tagline, description } = registration;
  await sendJson(paths.games(), idToken, "POST", { gameId, title, tagline, description });
}

export async function validateBuild(request: BuildValidationRequest, idToken: string): Promise<void> {
  const { game_id, release_id, platform, entry_point, total_stored_size, file_count } = request;
  await sendJson(paths.validateBuild(), idToken, "POST", { game_id, release_id, platform, entry_point, total_stored_size, file_count });
}

export async function registerRelease(registration: ReleaseRegistration, idToken: string): Promise<void> {
  const { game_id, release_id, version_label, description, platform, manifest } = registration;
  await sendJson(paths.releases(), idToken, "POST", { game_id, release_id, version_label, description, platform, manifest });
}

/** PATCH of a title's details; `description` is left out when undefined. */
export async function updateGameDetails(gameId: string, title: string, description: string | undefined, idToken: string): Promise<void> {
  await sendJson(paths.game(gameId), idToken, "PATCH", description === undefined ? { title } : { title, description });
}

export async function setLatestRelease(gameId: string, releaseId: string, idToken: string): Promise<void> {
  await sendJson(paths.game(gameId), idToken, "PATCH", { latest_release_id: releaseId });
}

export async function deleteGame(gameId: string, idToken: string): Promise<void> {
  await backendRequest(paths.game(gameId), idToken, { method: "DELETE" });
}

export async function deleteGameRelease(gameId: string, releaseId: string, idToken: string): Promise<void> {
  await backendRequest(paths.gameRelease(gameId, releaseId), idToken, { method: "DELETE" });
}
