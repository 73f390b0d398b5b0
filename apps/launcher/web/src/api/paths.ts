// Backend paths. Game and release ids are percent-encoded as URI components;
// chunk hashes go in as they are, after a check that they are 64 lower-case
// hexadecimal digits (so no caller can smuggle a path through them).

const enc = encodeURIComponent;

export function isStoredHash(value: string): boolean {
  return /^[0-9a-f]{64}$/.test(value);
}

function hashSegment(hash: string): string {
  if (!isStoredHash(hash)) throw new Error(`invalid chunk hash '${hash}'`);
  return hash;
}

export const paths = {
  me: () => "/v1/me",
  games: () => "/v1/games",
  game: (gameId: string) => `/v1/games/${enc(gameId)}`,
  gameBanner: (gameId: string) => `/v1/games/${enc(gameId)}/banner`,
  gameRelease: (gameId: string, releaseId: string) => `/v1/games/${enc(gameId)}/releases/${enc(releaseId)}`,
  manifest: (gameId: string, releaseId: string) => `/v1/games/${enc(gameId)}/manifest?release_id=${enc(releaseId)}`,
  validateBuild: () => "/v1/builds/validate",
  releases: () => "/v1/releases",
  chunkUpload: (hash: string) => `/v1/chunks/${hashSegment(hash)}`,
  chunkDownload: (hash: string, gameId: string) => `/v1/chunks/${hashSegment(hash)}?game_id=${enc(gameId)}`,
};
