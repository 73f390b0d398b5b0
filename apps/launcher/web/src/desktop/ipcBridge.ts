// The window layer's bridge object, which the shell injects at document start
// of every page load inside the desktop window (see apps/launcher/IPC.md).

export interface IpcEvent {
  event: string;
  id: number;
  payload: unknown;
}

export type IpcArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface QuorvelIpcBridge {
  readonly windowLabel: string;
  /** Resolves with the JSON answer or an ArrayBuffer; rejects with the command's error text. */
  invoke(cmd: string, args?: IpcArgs, options?: { headers?: Record<string, string> }): Promise<unknown>;
  listen(event: string, handler: (event: IpcEvent) => void): Promise<() => Promise<void>>;
  dispatch(event: string, id: number, payload: unknown): void;
}

declare global {
  interface Window {
    __QUORVEL_IPC__?: QuorvelIpcBridge;
  }
}

/** True inside the desktop window, where the shell has put its bridge object. Asked afresh each time. */
export function isDesktopShell(): boolean {
  return typeof window !== "undefined" && typeof window.__QUORVEL_IPC__ === "object" && window.__QUORVEL_IPC__ !== null;
}

/** Fails with the message that sends the user to the desktop app. */
export function requireDesktop(action: string): never {
  throw new Error(`Open the Quorvel desktop app to ${action} on your computer.`);
}

/** The bridge; callers have checked isDesktopShell (or requireDesktop) first. */
export function ipcBridge(): QuorvelIpcBridge {
  const bridge = typeof window !== "undefined" ? window.__QUORVEL_IPC__ : undefined;
  if (!bridge) throw new Error("The desktop bridge is not available.");
  return bridge;
}
