// A recording stand-in for the Web Audio API: every oscillator, gain node and
// scheduled value is kept, and the sounds played can be read back by name
// (each sound's first note has a pitch no other sound starts with).
import { vi } from "vitest";

interface Scheduled {
  method: string;
  value: number;
  time: number;
}

class FakeParam {
  readonly calls: Scheduled[] = [];
  setValueAtTime(value: number, time: number) {
    this.calls.push({ method: "set", value, time });
  }
  exponentialRampToValueAtTime(value: number, time: number) {
    this.calls.push({ method: "ramp", value, time });
  }
}

export class FakeOscillator {
  type = "sine";
  readonly frequency = new FakeParam();
  output: FakeGain | null = null;
  startAt = NaN;
  stopAt = NaN;
  connect(node: FakeGain) {
    this.output = node;
  }
  start(time: number) {
    this.startAt = time;
  }
  stop(time: number) {
    this.stopAt = time;
  }
}

export class FakeGain {
  readonly gain = new FakeParam();
  connectedToOutput = false;
  connect() {
    this.connectedToOutput = true;
  }
}

const firstPitch: Record<number, string> = {
  640: "hover",
  340: "click",
  698.46: "sparkle",
  523.25: "navigate",
  587.33: "success",
  250: "error",
  520: "toggle-on",
};

export class FakeAudioContext {
  static created: FakeAudioContext[] = [];
  state: "running" | "suspended" = "running";
  currentTime = 10;
  readonly destination = {};
  readonly oscillators: FakeOscillator[] = [];
  readonly gains: FakeGain[] = [];
  resumes = 0;
  constructor() {
    FakeAudioContext.created.push(this);
  }
  createOscillator() {
    const osc = new FakeOscillator();
    this.oscillators.push(osc);
    return osc;
  }
  createGain() {
    const gain = new FakeGain();
    this.gains.push(gain);
    return gain;
  }
  resume() {
    this.resumes += 1;
    this.state = "running";
    return Promise.resolve();
  }
}

/** Installs the fake; `sounds()` lists the sounds played so far by name. */
export function installFakeAudio() {
  FakeAudioContext.created = [];
  vi.stubGlobal("AudioContext", FakeAudioContext);
  return {
    contexts: () => FakeAudioContext.created,
    sounds: () =>
      FakeAudioContext.created.flatMap((ctx) =>
        ctx.oscillators.map((o) => firstPitch[o.frequency.calls[0]?.value ?? 0]).filter((name): name is string => name !== undefined),
      ),
  };
}
