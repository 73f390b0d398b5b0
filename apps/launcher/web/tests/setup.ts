import { cleanup } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach } from "vitest";
import { resetAudioContextForTests } from "../src/sounds/audioContext";
import { resetHoverMarkForTests } from "../src/sounds/uiSounds";
import { closeTestScope, openTestScope, quiesce } from "./helpers/testScope";

// jsdom parses its default stylesheet at the first computed style a file
// asks for (the role queries ask for many): done here, it is not counted
// against the first test's time.
beforeAll(() => {
  window.getComputedStyle(document.body);
});

beforeEach((context) => {
  openTestScope(context.signal);
  window.localStorage.clear();
  delete window.__QUORVEL_IPC__;
  resetAudioContextForTests();
  resetHoverMarkForTests();
});

// A test that timed out is stopped at its next step before the page is
// unmounted, and the unmounted page's work under way ends before the next
// test begins (tests/helpers/testScope.ts).
afterEach(async () => {
  await closeTestScope();
  cleanup();
  await quiesce();
});
