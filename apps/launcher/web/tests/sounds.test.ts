import { describe, expect, it, vi } from "vitest";
import {
  getUiAudioContext,
  playClickSound,
  playErrorSound,
  playHoverSound,
  playSuccessSound,
  readUiSoundsEnabled,
  uiSoundsKey,
  writeUiSoundsEnabled,
} from "../src/sounds";
import { FakeAudioContext, installFakeAudio } from "./helpers/fakeAudio";

describe("the sounds setting", () => {
  it.each([
    [null, true],
    ["1", true],
    ["0", false],
    ["yes", false],
    ["", false],
  ])("stored %j reads as on: %s", (stored, on) => {
    if (stored !== null) window.localStorage.setItem(uiSoundsKey, stored);
    expect(readUiSoundsEnabled()).toBe(on);
  });

  it("counts as on when storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(readUiSoundsEnabled()).toBe(true);
  });

  it("switching on plays the chime even on a muted page that never made a context; switching off is silent", () => {
    const audio = installFakeAudio();
    window.localStorage.setItem(uiSoundsKey, "0");
    playClickSound();
    expect(getUiAudioContext()).toBeNull();
    expect(audio.contexts()).toHaveLength(0);
    writeUiSoundsEnabled(true);
    expect(window.localStorage.getItem(uiSoundsKey)).toBe("1");
    expect(audio.sounds()).toEqual(["toggle-on"]);
    writeUiSoundsEnabled(false);
    playSuccessSound();
    expect(window.localStorage.getItem(uiSoundsKey)).toBe("0");
    expect(audio.sounds()).toEqual(["toggle-on"]);
  });
});

describe("playing", () => {
  it("throttles hovers to one per 55 ms", () => {
    const audio = installFakeAudio();
    const now = vi.spyOn(performance, "now");
    for (const t of [1000, 1030, 1060, 1114]) {
      now.mockReturnValue(t);
      playHoverSound();
    }
    expect(audio.sounds()).toEqual(["hover", "hover"]);
    now.mockReturnValue(1116);
    playHoverSound();
    expect(audio.sounds()).toEqual(["hover", "hover", "hover"]);
  });

  it("shares one context, resumed when suspended, and lets sounds overlap", () => {
    const audio = installFakeAudio();
    playClickSound();
    const [ctx] = audio.contexts();
    ctx.state = "suspended";
    playSuccessSound();
    expect(audio.contexts()).toHaveLength(1);
    expect(ctx.resumes).toBe(1);
    expect(audio.sounds()).toEqual(["click", "success"]);
  });

  it("schedules the click's two notes through one gain, every time counted from t", () => {
    installFakeAudio();
    playClickSound();
    const ctx = FakeAudioContext.created[0];
    const [a, b] = ctx.oscillators;
    expect(ctx.gains).toHaveLength(1);
    expect(a.output).toBe(ctx.gains[0]);
    expect(b.output).toBe(ctx.gains[0]);
    expect([a.type, a.startAt, a.stopAt]).toEqual(["sine", 10, 10.085]);
    expect([b.type, b.startAt, b.stopAt]).toEqual(["triangle", 10.015, 10.088]);
    expect(b.frequency.calls).toEqual([
      { method: "set", value: 510, time: 10.015 },
      { method: "ramp", value: 1240, time: 10.075 },
    ]);
    expect(ctx.gains[0].gain.calls).toEqual([
      { method: "set", value: 0.0001, time: 10 },
      { method: "ramp", value: 0.13, time: 10.01 },
      { method: "ramp", value: 0.0001, time: 10.085 },
    ]);
  });

  it("gives each note of the error buzz its own nodes, times counted from the note's start", () => {
    installFakeAudio();
    playErrorSound();
    const ctx = FakeAudioContext.created[0];
    expect(ctx.gains).toHaveLength(2);
    const second = ctx.oscillators[1];
    expect(second.startAt).toBeCloseTo(10.075);
    expect(second.stopAt).toBeCloseTo(10.185);
    expect(second.frequency.calls[1].value).toBeCloseTo(185 * 0.78);
    expect(second.frequency.calls[1].time).toBeCloseTo(10.165);
    expect(ctx.gains.every((g) => g.connectedToOutput)).toBe(true);
  });

  it("stays silent without audio support", () => {
    vi.stubGlobal("AudioContext", undefined);
    expect(() => playSuccessSound()).not.toThrow();
    expect(getUiAudioContext()).toBeNull();
  });
});
