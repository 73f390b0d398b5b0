// "Continue with Google" in the real window, driven by WebKitWebDriver (the
// launcher's --automation switch) under the test display, with two builds of
// the launcher whose pages are configured with a sign-in project:
// - against the sign-in service's local emulator (npm firebase-tools, auth
//   only, a demo project): the popup shows the emulator's account chooser,
//   the user is signed in, and still is after the window has been closed and
//   the launcher started again;
// - against the service itself, reached through a loopback stand-in of its
//   project-configuration endpoint (no emulator, so the client checks that
//   the page's address is on one of the project's authorized domains): the
//   check passes and the popup opens at the service's handler with the
//   page's address as its return address.
// - against the emulator with the host of the service's loader script
//   stalled (a proxy that takes the connection and never answers,
//   stalled_proxy.mjs): the library still loads, Sign Out and e-mail sign-in
//   still work, and "Continue with Google" ends in a notice.
// There is no internet here: the service's loader script is replaced by a
// stand-in (gapi_standin.js), served with the rest by front.mjs on the port
// that the pages were built for.
//
//   node signin_test.mjs --emulator-launcher <program> --service-launcher <program> --port <port>
//
// Needs DISPLAY (xvfb-run), WebKitWebDriver (webkit2gtk-driver) and this
// folder's packages (npm ci: firebase-tools).
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { freePort, sleep, startUnderAutomation, waitFor, within } from "../road/webdriver.mjs";
import { startFront } from "./front.mjs";
import { startStalledProxy } from "./stalled_proxy.mjs";

const run = promisify(execFile);
const argument = (name) => {
  const i = process.argv.indexOf(name);
  if (i < 0 || i + 1 >= process.argv.length)
    throw new Error(`usage: signin_test.mjs --emulator-launcher <program> --service-launcher <program> --port <port> (missing ${name})`);
  return process.argv[i + 1];
};
const emulatorLauncher = resolve(argument("--emulator-launcher"));
const serviceLauncher = resolve(argument("--service-launcher"));
const port = Number(argument("--port"));
const firebase = fileURLToPath(new URL("./node_modules/.bin/firebase", import.meta.url));

// The project the pages are built with (CMakeLists.txt beside the launcher).
const project = {
  projectId: "demo-quorvel",
  apiKey: "quorvel-test-api-key-000000000000000000",
  authDomain: "demo-quorvel.firebaseapp.com",
  appId: "1:100000000000:web:0000000000000000000000",
};

const scratch = mkdtempSync(join(tmpdir(), "quorvel-signin-"));
const environment = { ...process.env, GSETTINGS_BACKEND: "memory", NO_AT_BRIDGE: "1", WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
for (const name of ["XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"]) delete environment[name];
// What GTK and WebKit keep for the life of the process is no leak of ours.
environment.ASAN_OPTIONS = `${process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : ""}detect_leaks=0`;

const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  rmSync(scratch, { recursive: true, force: true });
});

/** A fresh home folder: the launcher's data and its web view's storage. */
function freshHome(name) {
  const home = join(scratch, name);
  mkdirSync(join(home, "work"), { recursive: true });
  return home;
}

/** The launcher under automation in `home`, with a WebDriver session on its window. */
async function startLauncher(program, home, extraEnvironment = {}) {
  const launch = await startUnderAutomation(program, ["--automation"], {
    cwd: join(home, "work"),
    env: { ...environment, ...extraEnvironment, HOME: home },
  });
  cleanups.push(launch.end);
  return launch;
}

// One emulator for the tests that need it, started by the first.
let emulatorStarted = null;
const emulator = () => (emulatorStarted ??= startEmulator());

/** The sign-in emulator on free ports, ready. */
async function startEmulator() {
  const folder = join(scratch, "emulator");
  mkdirSync(folder, { recursive: true });
  const [auth, hub, logging] = [await freePort(), await freePort(), await freePort()];
  writeFileSync(
    join(folder, "firebase.json"),
    JSON.stringify({
      emulators: {
        auth: { host: "127.0.0.1", port: auth },
        hub: { host: "127.0.0.1", port: hub },
        logging: { host: "127.0.0.1", port: logging },
        ui: { enabled: false },
      },
    }),
  );
  const child = spawn(firebase, ["emulators:start", "--only", "auth", "--project", project.projectId], {
    cwd: folder,
    env: { ...environment, HOME: folder, NO_UPDATE_NOTIFIER: "1", FIREBASE_CLI_DISABLE_UPDATE_CHECK: "true" },
    stdio: ["ignore", "ignore", "inherit"],
    detached: true,
  });
  let status = null;
  const exited = new Promise((done) => child.on("exit", (code) => done((status = code))));
  const stop = async () => {
    if (status === null) process.kill(-child.pid, "SIGTERM");
    if ((await within(exited, 15_000, "running")) === "running") process.kill(-child.pid, "SIGKILL");
  };
  cleanups.push(stop);
  await waitFor(
    "the sign-in emulator",
    async () => (await fetch(`http://127.0.0.1:${auth}/`, { signal: AbortSignal.timeout(2_000) })).ok,
    120_000,
    () => status !== null,
  );
  return { port: auth, stop };
}

const long = 120_000;
const button = (label) => `//button[normalize-space()='${label}']`;

async function documentAddress(driver) {
  return driver.execute("return { protocol: location.protocol, host: location.host, href: location.href };");
}

/** Puts the stand-in of the service's loader script into the page, as the service would have. */
async function loadLoaderStandin(driver) {
  await driver.execute(
    "const script = document.createElement('script'); script.src = arguments[0]; document.head.append(script);",
    `http://127.0.0.1:${port}/__test/gapi.js`,
  );
  await waitFor("the loader stand-in", () => driver.execute("return !!(window.gapi && window.gapi.iframes);"));
}

/** Clicks "Continue with Google" until the popup opens (twice at most, see above); its window handle. */
async function openSignInPopup(driver, main) {
  const popup = async () => (await driver.windowHandles()).find((handle) => handle !== main);
  await (await driver.find(button("Continue with Google"))).click();
  const blocked = await waitFor("the popup or its refusal", async () => ((await popup()) ? "opened" : (await noticeText(driver)) === "Firebase: Error (auth/popup-blocked)." && "blocked"), long);
  console.log(`# the first click: popup ${blocked}`);
  if (blocked === "opened") return popup();
  await (await driver.find(button("Continue with Google"))).click();
  return waitFor("the sign-in popup", popup, long);
}

async function noticeText(driver) {
  return driver.execute("const bar = document.querySelector('.notice-bar'); return bar ? bar.textContent : null;");
}

async function closeWindow(launch) {
  await (await launch.driver.find("button[aria-label='Close window']")).click().catch(() => undefined);
  assert.deepEqual(await within(launch.exited, 60_000, "still running a minute later"), { code: 0, signal: null });
}

// The user ids that the sign-in client keeps in the web view's storage.
const storedClientUsers = `return new Promise((done) => {
  const opened = indexedDB.open("firebaseLocalStorageDb");
  opened.onerror = () => done(null);
  opened.onsuccess = () => {
    const db = opened.result;
    if (!db.objectStoreNames.contains("firebaseLocalStorage")) return done([]);
    const all = db.transaction("firebaseLocalStorage").objectStore("firebaseLocalStorage").getAll();
    all.onsuccess = () => done(all.result.map((entry) => entry.value && entry.value.uid).filter(Boolean));
    all.onerror = () => done(null);
  };
});`;

test("Google sign-in completes in the window's popup against the emulator and lasts over a restart", { timeout: 600_000 }, async () => {
  assert.ok(process.env.DISPLAY, "DISPLAY is not set: run under xvfb-run");
  await run("sh", ["-c", "command -v WebKitWebDriver"]).catch(() => assert.fail("WebKitWebDriver is missing: run scripts/install-deps"));
  const front = await startFront({ port, emulator: (await emulator()).port, projectId: project.projectId });
  try {
    await signInAndRestart(front);
  } finally {
    await front.close();
  }
});

async function signInAndRestart() {
  const home = freshHome("emulator-home");

  const first = await startLauncher(emulatorLauncher, home);
  const page = first.driver;
  await page.find("#auth-email", long);
  const address = await documentAddress(page);
  assert.equal(address.protocol, "http:");
  assert.equal(address.host, "localhost");

  // The client started with the sign-in card and asked for the service's
  // loader script, as the card does so that the popup can open within the
  // click. No internet here: that start failed, so the first click starts
  // the client's helper frame itself, and WebKit refuses a popup opened after
  // the frame's answer ("auth/popup-blocked"); the second click finds the
  // frame ready, as a user's first would.
  await waitFor("the client's start with the card", () =>
    page.execute("return document.querySelector('script[src^=\"https://apis.google.com/js/api.js\"]') !== null;"),
  );
  await loadLoaderStandin(page);
  const main = await page.windowHandle();
  const popup = await openSignInPopup(page, main);
  await page.switchToWindow(popup);
  await (await page.find("#add-account-button", long)).click();
  await (await page.find("#autogen-button")).click();
  const email = await (await page.find("#email-input")).value();
  await (await page.find("#sign-in")).click();
  await page.switchToWindow(main);

  await page.find(button("Sign Out"), long);
  const session = JSON.parse(await page.execute("return localStorage.getItem('quorvel_auth_session_v1');"));
  assert.equal(session.mode, "firebase");
  assert.equal(session.email, email);
  assert.deepEqual(await page.execute(storedClientUsers), [session.uid]);
  assert.equal(await noticeText(page), null);
  await closeWindow(first);

  // The next start: the page's session and the client's user, both kept
  // under the page's origin; no sign-in card.
  const second = await startLauncher(emulatorLauncher, home);
  await second.driver.find(button("Sign Out"), long);
  assert.equal(await second.driver.execute("return document.getElementById('auth-email');"), null);
  assert.equal(JSON.parse(await second.driver.execute("return localStorage.getItem('quorvel_auth_session_v1');")).uid, session.uid);
  assert.deepEqual(await second.driver.execute(storedClientUsers), [session.uid]);
  await closeWindow(second);
}

test("the sign-in client's domain check passes for the window's page, and the popup opens at the service's handler", { timeout: 300_000 }, async () => {
  const front = await startFront({ port, emulator: null, projectId: project.projectId });
  try {
    await checkDomainAndPopup(front);
  } finally {
    await front.close();
  }
});

async function checkDomainAndPopup(front) {
  const launch = await startLauncher(serviceLauncher, freshHome("service-home"));
  const page = launch.driver;
  await page.find("#auth-email", long);
  const address = await documentAddress(page);
  assert.equal(address.protocol, "http:");
  assert.equal(address.host, "localhost");

  // The service's endpoints go to the stand-in, its helper frame cannot load
  // here (the stand-in loader does not wait for it), and the windows the
  // page opens are noted.
  await page.execute(
    `const front = arguments[0];
     const service = "https://identitytoolkit.googleapis.com/";
     const fetchFromService = window.fetch.bind(window);
     window.fetch = (input, init) => {
       const url = typeof input === "string" ? input : input.url;
       return fetchFromService(url.startsWith(service) ? front + url.slice(service.length) : input, init);
     };
     const open = window.open.bind(window);
     window.__opened = [];
     window.open = (url, ...rest) => (window.__opened.push(String(url)), open(url, ...rest));
     window.__gapiStandinPingAtOnce = true;`,
    `http://127.0.0.1:${port}/`,
  );
  await loadLoaderStandin(page);

  await (await page.find(button("Continue with Google"))).click();
  await waitFor("the project's configuration to be asked for", () => front.asked.some((a) => a.method === "GET" && a.path === "/v1/projects"), long);
  assert.equal(front.asked.find((a) => a.path === "/v1/projects").origin, "http://localhost");
  // A refused domain fails the sign-in at once with "Firebase: Error
  // (auth/unauthorized-domain)."; a passed check leaves it waiting for the popup.
  await sleep(2_000);
  assert.equal(await noticeText(page), null);
  assert.equal(await page.execute("return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.disabled;", button("Continue with Google")), true);

  const opened = await page.execute("return window.__opened;");
  assert.equal(opened.length, 1, JSON.stringify(opened));
  const handler = new URL(opened[0]);
  assert.equal(`${handler.origin}${handler.pathname}`, `https://${project.authDomain}/__/auth/handler`);
  assert.equal(handler.searchParams.get("redirectUrl"), "http://localhost/index.html");
  assert.equal(handler.searchParams.get("providerId"), "google.com");
  assert.equal(handler.searchParams.get("authType"), "signInViaPopup");
  assert.equal(handler.searchParams.get("apiKey"), project.apiKey);
  assert.equal((await page.windowHandles()).length, 2);
  await launch.end();
}

// The host of the service's loader script takes connections and never
// answers (a captive portal, a proxy or firewall that holds them). The page
// must not wait on that script for anything but Google's popup, and for that
// only within a bound.
test("the window stays usable while the host of the service's loader script never answers", { timeout: 600_000 }, async () => {
  const front = await startFront({ port, emulator: (await emulator()).port, projectId: project.projectId });
  const proxy = await startStalledProxy("apis.google.com");
  try {
    await usableWithTheScriptHostStalled(proxy);
  } finally {
    await front.close();
    await proxy.close();
  }
});

async function usableWithTheScriptHostStalled(proxy) {
  // An account to sign in with, made at the emulator.
  const email = "stalled@quorvel.test";
  const password = "stalled-pass-1";
  const created = await fetch(`http://127.0.0.1:${port}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=${project.apiKey}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password, returnSecureToken: true }),
  });
  assert.equal(created.status, 200, await created.text());

  const stalled = { https_proxy: proxy.address, no_proxy: "127.0.0.1,localhost" };
  const scriptAsked = () => proxy.asked.filter((line) => line === "CONNECT apis.google.com:443").length;
  const soon = 30_000;
  const home = freshHome("stalled-home");
  const libraryShown = (driver) =>
    waitFor("the library", () => driver.execute("return document.body.textContent.includes('Your library is empty');"), soon);

  // A fresh start: the card asks for the script, which never comes; an
  // e-mail sign-in still ends in the signed-in shell with its library.
  const first = await startLauncher(emulatorLauncher, home, stalled);
  let page = first.driver;
  await page.find("#auth-email", long);
  await waitFor("the card's request for the loader script", () => scriptAsked() > 0, soon);
  await (await page.find("#auth-email")).type(email);
  await (await page.find("#auth-password")).type(password);
  await (await page.find(button("Sign In"))).click();
  await page.find(button("Sign Out"), soon);
  await libraryShown(page);
  await closeWindow(first);

  // A start with the stored session: the library, and Sign Out back to the card.
  const second = await startLauncher(emulatorLauncher, home, stalled);
  page = second.driver;
  await page.find(button("Sign Out"), long);
  await libraryShown(page);
  await (await page.find(button("Sign Out"))).click();
  await page.find("#auth-email", soon);
  assert.equal(await page.execute("return localStorage.getItem('quorvel_auth_session_v1');"), null);

  // "Continue with Google" ends in the client's failure once the script's
  // bound has passed, and the button can be used again: a second click asks
  // for the script anew.
  for (const attempt of [1, 2]) {
    const askedBefore = scriptAsked();
    const clicked = Date.now();
    await (await page.find(button("Continue with Google"))).click();
    // The click clears the notice of the attempt before.
    await waitFor("the card to clear its notice", async () => (await noticeText(page)) === null);
    const text = await waitFor("the notice of the Google sign-in", () => noticeText(page), 60_000);
    console.log(`# Google sign-in ${attempt}: "${text}" after ${((Date.now() - clicked) / 1000).toFixed(1)} s`);
    assert.equal(text, "Firebase: Error (auth/internal-error).");
    assert.equal(await page.execute("return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.disabled;", button("Continue with Google")), false);
    if (attempt === 2) assert.ok(scriptAsked() > askedBefore, "the second click did not ask for the script again");
  }
  await closeWindow(second);
}
