// A small exported build in the shape of a Ren'Py game for Linux, made by the
// test: the engine's marker files, a script and an archive, and a launcher
// script that stands in for the game. Started by a play session, the game
// prints its ids, writes one save named after its slot and exits with 0.
import { randomBytes } from "node:crypto";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

function write(root, relative, content, mode) {
  const path = join(root, relative);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, content);
  if (mode !== undefined) chmodSync(path, mode);
}

const gameScript = (slot) => `#!/bin/sh
echo "playing $QUORVEL_GAME_ID $QUORVEL_RELEASE_ID managed=$QUORVEL_MANAGED_RUNTIME"
printf 'slot ${slot}' > "$QUORVEL_SAVE_DIR/1-${slot}-LT1.save"
exit 0
`;

/**
 * Writes the build of one version into `root`: `slot` is the save slot its
 * game writes, `story` the text of its script; `art` (bytes) is the archive,
 * shared between versions so that an update reuses its chunks.
 */
export function writeGameBuild(root, { slot, story, art }) {
  write(root, "game.sh", gameScript(slot), 0o755);
  write(root, "game/script.rpyc", Array.from({ length: 400 }, (_, i) => `${story} line ${i}\n`).join(""));
  write(root, "game/images.rpa", art);
  write(root, "renpy/__init__.py", "version_tuple = (8, 2, 1, vc_version)\n");
  write(root, "lib/py3-linux-x86_64/libpython3.11.so.1.0", "\x7fELF");
}

export const gameArt = () => randomBytes(64 * 1024);
