// One stand-in at a time keeps a data folder. The one that keeps it holds an
// exclusive advisory lock (flock) on "standin.lock" in the folder, as the
// launcher holds its session locks: the lock belongs to an open file of this
// process, so it lasts exactly as long as the process, and the kernel
// releases it when the process ends however it ends (kill -9 too), leaving
// nothing behind that would block the next start.
//
// Node has no call for flock, so util-linux's flock program takes the lock
// on this process's open file, handed to it as its descriptor 3: a lock taken
// through a shared open file is the file's, and stays after the program has
// exited, for as long as this process keeps the file open.
import { spawnSync } from "node:child_process";
import { closeSync, mkdirSync, openSync } from "node:fs";
import { join } from "node:path";

export const lockFileName = "standin.lock";

// The flock program's exit status when another holds the lock (its -E).
const heldElsewhere = 75;

/** A data folder that another stand-in, most often one started with a launcher, keeps while it runs. */
export class FolderInUseError extends Error {
  constructor(dir) {
    super(`its data folder ${dir} is in use by another launcher or stand-in backend that is running`);
    this.name = "FolderInUseError";
    this.dir = dir;
  }
}

/**
 * Locks `dir` (created with its parents when missing) for this process, at
 * once or not at all: throws FolderInUseError when another process holds it.
 * Answers { held, release }: where the file system keeps no locks (or the
 * flock program is missing) `held` is false and the folder is used without
 * the lock, with `reason` saying why. release() closes the file, which
 * releases the lock.
 */
export function lockDataFolder(dir) {
  mkdirSync(dir, { recursive: true });
  // Opened for writing, as NFS grants an exclusive lock only on such a file.
  const fd = openSync(join(dir, lockFileName), "a", 0o644);
  const release = () => closeSync(fd);
  const locking = spawnSync("flock", ["--exclusive", "--nonblock", "--conflict-exit-code", String(heldElsewhere), "3"], {
    stdio: ["ignore", "ignore", "pipe", fd],
    encoding: "utf8",
  });
  if (locking.status === 0) return { held: true, release };
  if (locking.status === heldElsewhere) {
    release();
    throw new FolderInUseError(dir);
  }
  const reason = locking.error ? `flock: ${locking.error.message}` : locking.stderr.trim() || `flock ended with status ${locking.status ?? locking.signal}`;
  return { held: false, reason, release };
}
