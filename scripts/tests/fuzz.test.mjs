// scripts/fuzz builds with as many jobs as CMAKE_BUILD_PARALLEL_LEVEL says,
// as scripts/run and scripts/test do. Run from a copy in a scratch folder,
// with a cmake that only records its arguments, so that nothing is built or
// fuzzed.   node --test scripts/tests/
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { join } from "node:path";
import { after, it } from "node:test";
import { fileURLToPath } from "node:url";

const scratch = mkdtempSync(join(tmpdir(), "quorvel-scripts-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

function buildJobs(parallelLevel) {
  const root = mkdtempSync(join(scratch, "repo-"));
  mkdirSync(join(root, "scripts"));
  mkdirSync(join(root, "bin"));
  mkdirSync(join(root, "build", "fuzz", "fuzz"), { recursive: true }); // as built, without targets
  copyFileSync(fileURLToPath(new URL("../fuzz", import.meta.url)), join(root, "scripts", "fuzz"));
  const log = join(root, "cmake.log");
  writeFileSync(join(root, "bin", "cmake"), `#!/bin/sh\necho "$*" >>"${log}"\n`);
  chmodSync(join(root, "bin", "cmake"), 0o755);
  const env = { ...process.env, PATH: `${join(root, "bin")}:${process.env.PATH}` };
  delete env.CMAKE_BUILD_PARALLEL_LEVEL;
  if (parallelLevel !== undefined) env.CMAKE_BUILD_PARALLEL_LEVEL = parallelLevel;
  execFileSync(join(root, "scripts", "fuzz"), ["--smoke"], { env, stdio: "ignore" });
  const build = readFileSync(log, "utf8").split("\n").find((line) => line.startsWith("--build "));
  return /-j (\S+)/.exec(build ?? "")?.[1];
}

it("builds the fuzz targets with CMAKE_BUILD_PARALLEL_LEVEL jobs, else one per core", () => {
  assert.equal(buildJobs("3"), "3");
  assert.equal(buildJobs(undefined), String(availableParallelism()));
});
