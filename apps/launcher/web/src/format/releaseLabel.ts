import type { CatalogGame } from "../api/records";

/** The version text of one release of `game`, else the release id; "None" without an id. */
export function releaseLabel(releaseId: string | null | undefined, game?: CatalogGame | null): string {
  if (!releaseId) return "None";
  const release = game?.releases.find((r) => r.release_id === releaseId);
  if (release && release.version_label) return release.version_label;
  return releaseId;
}
