import { isStoredHash } from "../api/paths";
import { isObject, type JsonObject } from "../validation/shape";

/**
 * The distinct stored hashes of a release manifest's chunk list, lower-cased,
 * in the order of their first appearance. Entries without a well-formed hash
 * are skipped; a manifest without `chunks` gives an empty list.
 */
export function buildHashList(manifest: JsonObject): string[] {
  const chunks = manifest.chunks;
  if (chunks === undefined || chunks === null) return [];
  if (!Array.isArray(chunks)) throw new Error("The release manifest could not be read (its chunk list is not a list).");
  const seen = new Set<string>();
  for (const entry of chunks) {
    const raw = isObject(entry) ? entry.stored_hash_hex : undefined;
    if (typeof raw !== "string") continue;
    const hash = raw.toLowerCase();
    if (isStoredHash(hash)) seen.add(hash);
  }
  return [...seen];
}
