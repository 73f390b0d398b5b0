// The one audio context of the page, created by the first sound that plays.

type AudioContextConstructor = new () => AudioContext;

let shared: AudioContext | null = null;

function audioContextConstructor(): AudioContextConstructor | null {
  if (typeof window === "undefined") return null;
  const w = window as unknown as { AudioContext?: AudioContextConstructor; webkitAudioContext?: AudioContextConstructor };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

/** The shared context, created if needed and asked to resume (without waiting) when suspended. */
export function sharedAudioContext(): AudioContext | null {
  if (shared === null) {
    const Ctor = audioContextConstructor();
    if (Ctor === null) return null;
    try {
      shared = new Ctor();
    } catch {
      return null;
    }
  }
  if (shared.state === "suspended") shared.resume().catch(() => undefined);
  return shared;
}

/** Forgets the shared context (tests only). */
export function resetAudioContextForTests(): void {
  shared = null;
}
