// Keeps the stand-in backend's data in a folder, so that what was published
// in one run is there in the next:
//   <folder>/state.json   accounts, titles, releases, manifests, banner types
//   <folder>/chunks/<hash> one file per uploaded chunk, named by its SHA-256
//   <folder>/banners/<id>  one file per title banner, named by the game id
// Every file is written under a temporary name in its folder and renamed
// into place, so that an interrupted run leaves the old file or the new one;
// the temporaries that a killed run leaves behind are removed when the folder
// is next opened. Chunks are read from disk when asked for and never held in
// memory.
import { randomBytes } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// Names that are safe as one file name: SHA-256 hashes and game ids
// ([a-z0-9_], checked when a title is registered).
const safeName = /^[a-z0-9_]{1,64}$/;

// The temporary names of writeReplacing, and nothing else: a stored name (or
// "state.json"), a dot, 12 hex digits, ".tmp".
const temporaryName = /^(?:[a-z0-9_]{1,64}|state\.json)\.[0-9a-f]{12}\.tmp$/;

function writeReplacing(path, bytes) {
  const temporary = `${path}.${randomBytes(6).toString("hex")}.tmp`;
  try {
    writeFileSync(temporary, bytes, { flush: true });
    renameSync(temporary, path);
  } catch (error) {
    rmSync(temporary, { force: true });
    throw error;
  }
}

function missing(error) {
  return error?.code === "ENOENT";
}

/** Removes the temporaries of writes that never finished (a run killed while writing). */
function removeAbandonedTemporaries(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.isFile() && temporaryName.test(entry.name)) rmSync(join(dir, entry.name), { force: true });
  }
}

/** Byte strings as files of one folder, named by their keys. */
export class FolderBlobs {
  #dir;
  constructor(dir) {
    this.#dir = dir;
    mkdirSync(dir, { recursive: true });
  }
  #path(key) {
    if (!safeName.test(key)) throw new Error(`not a stored name: ${JSON.stringify(key)}`);
    return join(this.#dir, key);
  }
  has(key) {
    return this.byteLength(key) !== undefined;
  }
  // Nothing is stored under a name that cannot be stored.
  get(key) {
    if (!safeName.test(key)) return undefined;
    try {
      return readFileSync(this.#path(key));
    } catch (error) {
      if (missing(error)) return undefined;
      throw error;
    }
  }
  set(key, bytes) {
    writeReplacing(this.#path(key), bytes);
  }
  delete(key) {
    rmSync(this.#path(key), { force: true });
  }
  byteLength(key) {
    if (!safeName.test(key)) return undefined;
    try {
      const stat = statSync(this.#path(key));
      return stat.isFile() ? stat.size : undefined;
    } catch (error) {
      if (missing(error)) return undefined;
      throw error;
    }
  }
  clear() {
    for (const name of readdirSync(this.#dir)) rmSync(join(this.#dir, name), { force: true });
  }
  get size() {
    return readdirSync(this.#dir).filter((name) => safeName.test(name)).length;
  }
}

/**
 * The store of createStandinBackend (backend.mjs) in `dir`, created with its
 * parents when missing; the temporaries that an earlier run left in it are
 * removed, so only one stand-in may have the folder open (the server holds
 * the folder's lock before it opens the store, folderLock.mjs). load() fails with
 * the file's name when state.json cannot be read, rather than starting empty
 * over a user's data.
 */
export function openFolderStore(dir) {
  mkdirSync(dir, { recursive: true });
  const stateFile = join(dir, "state.json");
  const chunks = new FolderBlobs(join(dir, "chunks"));
  const banners = new FolderBlobs(join(dir, "banners"));
  for (const folder of [dir, join(dir, "chunks"), join(dir, "banners")]) removeAbandonedTemporaries(folder);
  return {
    dir,
    chunks,
    banners,
    load() {
      let text;
      try {
        text = readFileSync(stateFile, "utf8");
      } catch (error) {
        if (missing(error)) return null;
        throw new Error(`cannot read ${stateFile}: ${error.message}`);
      }
      try {
        return JSON.parse(text);
      } catch (error) {
        throw new Error(`${stateFile} is not the stand-in's data (${error.message}); move it away to start afresh`);
      }
    },
    save(snapshot) {
      writeReplacing(stateFile, JSON.stringify(snapshot, null, 2) + "\n");
    },
  };
}
