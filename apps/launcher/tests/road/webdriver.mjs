// A small W3C WebDriver client for WebKitWebDriver, attached to a launcher
// that runs with --automation and WEBKIT_INSPECTOR_SERVER set (the driver's
// --target). Commands go one at a time, as the driver serves them; every wait
// is on a condition, with a generous limit for slow machines.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The promise's value, or `fallback` once `ms` have passed (the timer goes with the answer). */
export async function within(promise, ms, fallback) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve(fallback), ms)));
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

/** A loopback port that was free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Polls `probe` until it answers a truthy value, which it returns; fails
 * after `ms` with `what`, or at once when `stop` answers true.
 */
export async function waitFor(what, probe, ms = 60_000, stop = () => false) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    if (stop()) throw new Error(`gave up waiting for ${what}${last ? ` (last error: ${last.message})` : ""}`);
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out after ${ms / 1000} s waiting for ${what}${last ? ` (last error: ${last.message})` : ""}`);
    await sleep(200);
  }
}

/**
 * Starts a program that runs the launcher with --automation (its own process
 * group, ended as a whole should the test fail) with the inspector server on
 * a free port, and opens a WebDriver session on its window. Answers
 * { exited, driver, end }: `exited` settles with the program's { code,
 * signal }, `end` stops the session and the program.
 */
export async function startUnderAutomation(program, args, { cwd, env }) {
  const inspector = `127.0.0.1:${await freePort()}`;
  const child = spawn(program, args, {
    cwd,
    env: { ...env, WEBKIT_INSPECTOR_SERVER: inspector },
    stdio: ["ignore", "inherit", "inherit"],
    detached: true,
  });
  let status = null;
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve((status = { code, signal }))));
  const launch = { exited, driver: null };
  launch.end = async () => {
    await launch.driver?.stop();
    if (status === null) process.kill(-child.pid, "SIGTERM");
    await exited;
  };
  try {
    launch.driver = await WebDriver.start(inspector);
    await launch.driver.openSession(() => status !== null);
  } catch (error) {
    const ended = status;
    await launch.end();
    if (ended === null) throw error;
    throw new Error(`${program} ended (code ${ended.code}, signal ${ended.signal}) before the window could be driven`);
  }
  return launch;
}

// The W3C name of the key that carries an element reference.
const elementKey = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriver {
  #process;
  #base;
  #session = null;

  constructor(process, port) {
    this.#process = process;
    this.#base = `http://127.0.0.1:${port}`;
  }

  /** Starts WebKitWebDriver for the program whose inspector server is at `target` (host:port). */
  static async start(target, { executable = "WebKitWebDriver" } = {}) {
    const port = await freePort();
    const child = spawn(executable, [`--port=${port}`, `--target=${target}`], { stdio: ["ignore", "ignore", "inherit"] });
    const driver = new WebDriver(child, port);
    let exited = null;
    child.on("exit", (code) => (exited = code));
    child.on("error", (error) => (exited = error.message));
    await waitFor("WebKitWebDriver to listen", async () => {
      if (exited !== null) throw new Error(`WebKitWebDriver ended: ${exited}`);
      return (await driver.#call("GET", "/status")) !== undefined;
    }, 30_000);
    return driver;
  }

  async #call(method, path, body) {
    const response = await fetch(this.#base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(120_000),
    });
    const answer = await response.json();
    if (answer?.value?.error) throw new Error(`${method} ${path}: ${answer.value.error}: ${answer.value.message}`);
    return answer.value;
  }

  #command(method, path, body) {
    if (this.#session === null) throw new Error("no WebDriver session");
    return this.#call(method, `/session/${this.#session}${path}`, body);
  }

  /** Opens the session, once the program's inspector server answers; `gone` tells when to stop trying. */
  async openSession(gone, ms = 120_000) {
    const created = await waitFor("an automation session with the launcher", () => {
      if (gone()) throw new Error("the program ended");
      return this.#call("POST", "/session", { capabilities: { alwaysMatch: {} } });
    }, ms, gone);
    this.#session = created.sessionId;
  }

  async closeSession() {
    if (this.#session === null) return;
    const session = this.#session;
    this.#session = null;
    // The program may be gone already, and the driver slow to notice.
    await within(this.#call("DELETE", `/session/${session}`).catch(() => undefined), 5_000);
  }

  async stop() {
    await this.closeSession();
    this.#process.kill();
  }

  /** Runs a script in the page; answers its return value. */
  execute(script, ...args) {
    return this.#command("POST", "/execute/sync", { script, args });
  }

  /** The handles of the session's windows (the window "main" and those its page opened). */
  windowHandles() {
    return this.#command("GET", "/window/handles");
  }

  windowHandle() {
    return this.#command("GET", "/window");
  }

  /** Sends the following commands to that window. */
  switchToWindow(handle) {
    return this.#command("POST", "/window", { handle });
  }

  /** The element the CSS selector or XPath (beginning with "/") finds first, once it exists. */
  async find(selector, ms) {
    const using = selector.startsWith("/") ? "xpath" : "css selector";
    const found = await waitFor(selector, () => this.#command("POST", "/element", { using, value: selector }), ms);
    return new Element(this, found[elementKey]);
  }

  async elementCommand(method, id, path, body) {
    return this.#command(method, `/element/${id}${path}`, body);
  }
}

export class Element {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  #run(method, path, body) {
    return this.driver.elementCommand(method, this.id, path, body);
  }
  /** Clicks once the element is enabled (the page disables its buttons while busy). */
  async click(ms) {
    await waitFor("an enabled element", () => this.#run("GET", "/enabled"), ms);
    await this.#run("POST", "/click", {});
  }
  async type(text) {
    await this.#run("POST", "/clear", {});
    await this.#run("POST", "/value", { text });
  }
  value() {
    return this.#run("GET", "/property/value");
  }
  text() {
    return this.#run("GET", "/text");
  }
}
