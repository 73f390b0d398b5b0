// A newcomer's whole road on one machine, through the real window: the
// launcher (its page built for the local stand-in backend, as scripts/run
// builds it when no backend is configured) started by scripts/start-launcher
// beside the stand-in, and driven under the test display by WebKitWebDriver
// (the launcher's --automation switch) and, for the native folder chooser
// and keys typed into the window, by xdotool. Sign in with any e-mail and
// password, publish a build folder as a title, see it in the Library, install
// it from the keyboard, play, publish a second release, update, restore;
// close the window, which stops the stand-in, and start again to find the
// title still there.
//
//   node road_test.mjs --launcher <quorvel-launcher with the stand-in page> --standin-port <its port>
//
// Needs DISPLAY (xvfb-run), WebKitWebDriver (webkit2gtk-driver) and xdotool.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { gameArt, writeGameBuild } from "./game_build.mjs";
import { sleep, startUnderAutomation, waitFor, within } from "./webdriver.mjs";

const run = promisify(execFile);
const argument = (name) => {
  const i = process.argv.indexOf(name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error(`usage: road_test.mjs --launcher <program> --standin-port <port> (missing ${name})`);
  return process.argv[i + 1];
};
const launcher = resolve(argument("--launcher"));
const standinPort = Number(argument("--standin-port"));
const startScript = fileURLToPath(new URL("../../../../scripts/start-launcher", import.meta.url));

// Everything the launcher, its web view and the stand-in keep goes below one
// fresh home folder: the launcher's data folder is ~/.local/share/Quorvel.
const scratch = mkdtempSync(join(tmpdir(), "quorvel-road-"));
const home = join(scratch, "home");
const work = join(scratch, "work");
const dataRoot = join(home, ".local", "share", "Quorvel");
mkdirSync(home);
mkdirSync(work);
const environment = { ...process.env, HOME: home, GSETTINGS_BACKEND: "memory", NO_AT_BRIDGE: "1" };
for (const name of ["XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"]) delete environment[name];
// The program's own memory errors still end the test; what GTK and WebKit
// keep for the life of the process is no leak of ours.
environment.ASAN_OPTIONS = `${process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : ""}detect_leaks=0`;
// The test display has no GPU. WebKit's accelerated compositing would draw
// every frame of the page's endless decorations in software and send it whole
// through the X server, which then falls behind for good: the window's own
// requests (closing it, among them) wait for tens of seconds. Drawn without
// it, the page looks the same.
environment.WEBKIT_DISABLE_COMPOSITING_MODE = "1";

const started = [];
after(async () => {
  for (const launch of started) await launch.end();
  rmSync(scratch, { recursive: true, force: true });
});

/** scripts/start-launcher with the stand-in and the launcher under automation, and a session on its window. */
async function startLauncher() {
  const launch = await startUnderAutomation(startScript, ["--standin-port", String(standinPort), launcher, "--automation"], {
    cwd: work,
    env: environment,
  });
  started.push(launch);
  return launch;
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1", () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

// Page helpers. Texts are the page's own; waits are generous, since the
// launcher runs under the sanitizers on what may be a slow machine.
const long = 300_000;
const navButton = (label) => `//button[contains(@class,'spine-btn')][span[normalize-space()='${label}']]`;
const button = (label) => `//button[normalize-space()='${label}']`;

async function notice(driver, expected, ms = long) {
  const shown = await waitFor(`the notice "${expected}"`, async () => {
    const bar = await driver.execute(
      "const bar = document.querySelector('.notice-bar'); return bar && { error: bar.classList.contains('error'), text: bar.querySelector('span').textContent };",
    );
    return bar && (bar.error || bar.text === expected) ? bar : null;
  }, ms);
  assert.equal(shown.text, expected, "the page reported a failure");
}

async function pageText(driver, selector) {
  return driver.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector);
}

/**
 * Answers the open folder chooser ("Browse…") with `folder`, by keyboard as a
 * user would: the home folder first (the chooser opens on its recent files,
 * where a typed path is a search), then the location entry with the folder's
 * path. With the trailing "/" the entry has nothing to complete (the build's
 * folders share no prefix), so Return chooses the folder itself.
 */
async function chooseFolder(folder) {
  const xdotool = (...args) => run("xdotool", args, { timeout: 30_000 });
  const title = "Select Exported Ren'Py Game Folder";
  const { stdout } = await run("xdotool", ["search", "--sync", "--name", title], { timeout: 60_000 });
  const dialog = stdout.trim().split("\n")[0];
  await xdotool("windowfocus", "--sync", dialog);
  await xdotool("key", "alt+Home");
  await sleep(300);
  await xdotool("key", "ctrl+l");
  await xdotool("type", "--delay", "15", `${folder}/`);
  await sleep(300);
  await xdotool("key", "Return");
  await waitFor("the folder chooser to close", async () => {
    const open = await run("xdotool", ["search", "--name", title]).then(() => true, () => false);
    return !open;
  });
}

/** Keys typed into the launcher's window, as the user types them (xdotool). */
const keyboard = {
  async focusWindow() {
    const { stdout } = await run("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Quorvel$"], { timeout: 60_000 });
    await run("xdotool", ["windowfocus", "--sync", stdout.trim().split("\n")[0]], { timeout: 30_000 });
  },
  press: (key) => run("xdotool", ["key", key], { timeout: 30_000 }),
};

/** The page's focused control by its name, or null while the page has no focus. */
function focused(driver) {
  return driver.execute(
    "const a = document.activeElement; return document.hasFocus() && a && a !== document.body ? (a.getAttribute('aria-label') ?? a.textContent.trim()) : null;",
  );
}

/** Closes the window with the title bar's button; the program then ends, and the command may not get its answer. */
async function closeWindow(launch) {
  await (await launch.driver.find("button[aria-label='Close window']")).click().catch(() => undefined);
  const status = await within(launch.exited, 60_000, "still running a minute later");
  assert.deepEqual(status, { code: 0, signal: null });
}

const sessionLogs = (gameId, releaseId) => {
  const logs = join(dataRoot, "QuorvelRuntime", "UserData", gameId, "logs");
  return existsSync(logs) ? readdirSync(logs).filter((name) => name.startsWith(`session_${releaseId}_`)).length : 0;
};

// The steps of the road, one after the other; the first failure ends it.
async function step(name, run) {
  const began = Date.now();
  await run();
  console.log(`# ${name} (${((Date.now() - began) / 1000).toFixed(1)} s)`);
}

test("a newcomer publishes, installs, plays, updates and restores a game on the local stand-in", { timeout: 900_000 }, async () => {
  assert.ok(process.env.DISPLAY, "DISPLAY is not set: run under xvfb-run");
  for (const tool of ["WebKitWebDriver", "xdotool"]) {
    await run("sh", ["-c", `command -v ${tool}`]).catch(() => assert.fail(`${tool} is missing: run scripts/install-deps`));
  }

  const art = gameArt();
  const firstBuild = join(scratch, "builds", "Moonlit-1.0-linux");
  const secondBuild = join(scratch, "builds", "Moonlit-1.1-linux");
  writeGameBuild(firstBuild, { slot: 1, story: "The garden at dusk.", art });
  writeGameBuild(secondBuild, { slot: 2, story: "The garden at dawn, with a new ending.", art });
  const gameId = "game_moonlit_garden";
  const releases = () => JSON.parse(readFileSync(join(dataRoot, "standin-backend", "state.json"), "utf8")).games.find((g) => g.game_id === gameId).releases;

  const first = await startLauncher();
  const page = first.driver;

  await step("signs in with any e-mail and password, and finds an empty library without an error", async () => {
    await (await page.find("#auth-email", long)).type("newcomer@quorvel.test");
    await (await page.find("#auth-password")).type("any password at all");
    await (await page.find("//form//button[@type='submit']")).click();
    await page.find("//h2[normalize-space()='Your library is empty']", long);
    assert.equal(await pageText(page, ".notice-bar"), null);
  });

  await step("publishes the build folder, picked in the native chooser, as a title", async () => {
    await (await page.find(navButton("Creator Hub"))).click();
    await (await page.find("#pub-title")).type("Moonlit Garden");
    await (await page.find("#pub-ver")).type("1.0");
    await (await page.find("#pub-desc")).type("A quiet garden at night.");
    await (await page.find(button("Browse…"))).click();
    await chooseFolder(firstBuild);
    await waitFor("the chosen folder in the form", async () => (await (await page.find("#pub-folder")).value()) === firstBuild);
    await (await page.find(button("Publish Release"))).click();
    await notice(page, "Published Moonlit Garden (1.0)!");
    assert.equal(releases().length, 1);
  });

  await step("shows the title in the Library, installs it from the keyboard and plays it", async () => {
    await (await page.find(navButton("Library"))).click();
    await waitFor("the title selected in the Library", async () => (await pageText(page, ".edition-row.active .edition-row-title")) === "Moonlit Garden");
    // Return on Install, typed into the window; the focus then stays in the
    // page: on Play, and Tab from there (the page's last control) goes round
    // to its first.
    await keyboard.focusWindow();
    await page.execute("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.focus()", button("Install"));
    await keyboard.press("Return");
    await notice(page, "Moonlit Garden (1.0) is ready to play!");
    assert.equal(await focused(page), "Play");
    await keyboard.press("Tab");
    await waitFor("the focus on the title bar's first button", async () => (await focused(page)) === "Minimize window", 30_000);
    assert.equal(await pageText(page, ".seal-pill.verified"), "Installed · 1.0");
    await (await page.find(button("Play"))).click();
    await notice(page, "Moonlit Garden closed cleanly. Your saves are safe.");
    await page.find("//td[normalize-space()='Page 1 · Slot 1']");
  });

  await step("publishes a second release from a typed folder and updates to it", async () => {
    await (await page.find(navButton("Creator Hub"))).click();
    await (await page.find("#pub-ver")).type("1.1");
    await (await page.find("#pub-folder")).type(secondBuild);
    await (await page.find(button("Publish Release"))).click();
    await notice(page, "Published Moonlit Garden (1.1)!");
    assert.equal(releases().length, 2);

    await (await page.find(navButton("Library"))).click();
    await (await page.find(button("Update to 1.1"))).click();
    await notice(page, "Moonlit Garden (1.1) is ready to play!");
    assert.equal(await pageText(page, ".seal-pill.verified"), "Installed · 1.1");
    await page.find("//h3[normalize-space()='Latest Update']");
    await (await page.find(button("Play"))).click();
    await notice(page, "Moonlit Garden closed cleanly. Your saves are safe.");
    await page.find("//td[normalize-space()='Page 1 · Slot 2']");
  });

  await step("restores the first release and plays it again", async () => {
    const [one, two] = releases().map((r) => r.release_id);
    assert.deepEqual([sessionLogs(gameId, one), sessionLogs(gameId, two)], [1, 1]);
    await (await page.find(button("Restore 1.0"))).click();
    await notice(page, "Restored Moonlit Garden to 1.0.");
    assert.equal(await pageText(page, ".seal-pill.verified"), "Installed · 1.0");
    await (await page.find(button("Play"))).click();
    await notice(page, "Moonlit Garden closed cleanly. Your saves are safe.");
    assert.deepEqual([sessionLogs(gameId, one), sessionLogs(gameId, two)], [2, 1]);
  });

  await step("closing the window ends the launcher and the stand-in", async () => {
    await closeWindow(first);
    await waitFor("the stand-in to stop answering", async () => !(await portAnswers(standinPort)), 30_000);
    assert.ok(existsSync(join(dataRoot, "standin-backend", "chunks")));
  });

  await step("the next start finds the title, its releases and the installation", async () => {
    const second = await startLauncher();
    const again = second.driver;
    await waitFor("the title in the Library", async () => (await pageText(again, ".edition-row.active .edition-row-title")) === "Moonlit Garden", long);
    assert.equal(await pageText(again, ".seal-pill.verified"), "Installed · 1.0");
    await again.find(button("Update to 1.1"));
    await closeWindow(second);
  });
});
