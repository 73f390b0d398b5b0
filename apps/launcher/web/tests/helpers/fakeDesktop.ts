// A stand-in for the window layer's bridge object: commands answered by
// per-test handlers, every invocation recorded, events delivered by `emit`.
import type { IpcArgs, IpcEvent, QuorvelIpcBridge } from "../../src/desktop/ipcBridge";

export type CommandHandler = (args: IpcArgs | undefined, options?: { headers?: Record<string, string> }) => unknown;

export interface Invocation {
  cmd: string;
  args: IpcArgs | undefined;
  options?: { headers?: Record<string, string> };
}

export const defaultOverview = { native_desktop: true, runtime_root: "/home/reader/.local/share/Quorvel/QuorvelRuntime", installed_games: [] };

export function installFakeDesktop(handlers: Record<string, CommandHandler> = {}) {
  const calls: Invocation[] = [];
  const listeners = new Map<string, Set<(event: IpcEvent) => void>>();
  let nextId = 1;
  const all: Record<string, CommandHandler> = {
    quorvel_runtime_overview: () => defaultOverview,
    quorvel_list_game_saves: () => [],
    "plugin:window|is_maximized": () => false,
    ...handlers,
  };
  const bridge: QuorvelIpcBridge = {
    windowLabel: "main",
    async invoke(cmd, args, options) {
      calls.push({ cmd, args, options });
      const handler = all[cmd];
      if (!handler) return null;
      return handler(args, options);
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return async () => {
        set.delete(handler);
      };
    },
    dispatch(event, id, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, id, payload });
    },
  };
  window.__QUORVEL_IPC__ = bridge;
  return {
    bridge,
    calls,
    handlers: all,
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    emit: (event: string, payload: unknown) => bridge.dispatch(event, nextId++, payload),
    commandsCalled: () => calls.map((c) => c.cmd),
  };
}
