// The page's seven interface sounds, synthesised from oscillators and gain
// envelopes at the moment they play.
import { readUiSoundsEnabled } from "./setting";
import { sharedAudioContext } from "./audioContext";

/** The shared context when sounds are on; the stored setting is consulted at every call. */
export function getUiAudioContext(): AudioContext | null {
  if (!readUiSoundsEnabled()) return null;
  return sharedAudioContext();
}

interface Envelope {
  peak: number;
  attack: number;
  release: number;
}

// Gain: 0.0001 at `start`, exponentially up to the peak at start + attack and
// back down to 0.0001 at start + release.
function envelope(ctx: AudioContext, start: number, env: Envelope): GainNode {
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(0.0001, start);
  gain.gain.exponentialRampToValueAtTime(env.peak, start + env.attack);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + env.release);
  gain.connect(ctx.destination);
  return gain;
}

interface Tone {
  type: OscillatorType;
  frequency: number;
  /** Glide target and the time it is reached, both counted from the note's start. */
  glide?: { to: number; at: number };
  stop: number;
}

function oscillator(ctx: AudioContext, output: GainNode, start: number, tone: Tone): void {
  const osc = ctx.createOscillator();
  osc.type = tone.type;
  osc.frequency.setValueAtTime(tone.frequency, start);
  if (tone.glide) osc.frequency.exponentialRampToValueAtTime(tone.glide.to, start + tone.glide.at);
  osc.connect(output);
  osc.start(start);
  osc.stop(start + tone.stop);
}

/** One note with its own oscillator and gain node. */
function note(ctx: AudioContext, start: number, tone: Tone, env: Envelope): void {
  oscillator(ctx, envelope(ctx, start, env), start, tone);
}

const hoverThrottleMs = 55;
let hoverMark = 0;

export function playHoverSound(): void {
  const now = performance.now();
  if (now - hoverMark < hoverThrottleMs) return;
  hoverMark = now;
  const ctx = getUiAudioContext();
  if (!ctx) return;
  note(ctx, ctx.currentTime, { type: "sine", frequency: 640, glide: { to: 980, at: 0.038 }, stop: 0.045 }, { peak: 0.045, attack: 0.008, release: 0.042 });
}

export function playClickSound(): void {
  const ctx = getUiAudioContext();
  if (!ctx) return;
  const t = ctx.currentTime;
  // Two oscillators through one gain; every time here counts from t.
  const gain = envelope(ctx, t, { peak: 0.13, attack: 0.01, release: 0.085 });
  oscillator(ctx, gain, t, { type: "sine", frequency: 340, glide: { to: 860, at: 0.065 }, stop: 0.085 });
  const b = ctx.createOscillator();
  b.type = "triangle";
  b.frequency.setValueAtTime(510, t + 0.015);
  b.frequency.exponentialRampToValueAtTime(1240, t + 0.075);
  b.connect(gain);
  b.start(t + 0.015);
  b.stop(t + 0.088);
}

export function playSparkleSound(): void {
  const ctx = getUiAudioContext();
  if (!ctx) return;
  const t = ctx.currentTime;
  const pitches = [698.46, 880, 1046.5, 1567.98];
  pitches.forEach((f, i) => {
    const type: OscillatorType = i === pitches.length - 1 ? "triangle" : "sine";
    note(ctx, t + i * 0.032, { type, frequency: f, glide: { to: f * 1.03, at: 0.14 }, stop: 0.18 }, { peak: 0.095, attack: 0.012, release: 0.17 });
  });
}

export function playNavigateSound(): void {
  const ctx = getUiAudioContext();
  if (!ctx) return;
  const t = ctx.currentTime;
  [523.25, 783.99].forEach((f, i) => {
    note(ctx, t + i * 0.04, { type: "triangle", frequency: f, stop: 0.13 }, { peak: 0.08, attack: 0.01, release: 0.12 });
  });
}

export function playSuccessSound(): void {
  const ctx = getUiAudioContext();
  if (!ctx) return;
  const t = ctx.currentTime;
  const pitches = [587.33, 739.99, 880, 1174.66];
  pitches.forEach((f, i) => {
    const release = i === pitches.length - 1 ? 0.28 : 0.14;
    note(ctx, t + i * 0.055, { type: "triangle", frequency: f, stop: release + 0.01 }, { peak: 0.11, attack: 0.014, release });
  });
}

export function playErrorSound(): void {
  const ctx = getUiAudioContext();
  if (!ctx) return;
  const t = ctx.currentTime;
  [250, 185].forEach((f, i) => {
    note(ctx, t + i * 0.075, { type: "triangle", frequency: f, glide: { to: f * 0.78, at: 0.09 }, stop: 0.11 }, { peak: 0.12, attack: 0.01, release: 0.1 });
  });
}

/** The chime of switching sounds on: plays whatever the stored setting says. */
export function playToggleOnSound(): void {
  const ctx = sharedAudioContext();
  if (!ctx) return;
  note(ctx, ctx.currentTime, { type: "sine", frequency: 520, glide: { to: 960, at: 0.07 }, stop: 0.085 }, { peak: 0.09, attack: 0.01, release: 0.08 });
}

/** Resets the hover throttle (tests only). */
export function resetHoverMarkForTests(): void {
  hoverMark = 0;
}
