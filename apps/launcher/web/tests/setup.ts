import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { resetAudioContextForTests } from "../src/sounds/audioContext";
import { resetHoverMarkForTests } from "../src/sounds/uiSounds";

beforeEach(() => {
  window.localStorage.clear();
  delete window.__QUORVEL_IPC__;
  resetAudioContextForTests();
  resetHoverMarkForTests();
});

afterEach(() => {
  cleanup();
});
