// Operations on the page's own window, through the window layer's built-in
// commands. Each names the label under which the shell announced the window.
import { ipcBridge } from "./ipcBridge";
import type { Unsubscribe } from "./events";

function windowCommand(name: string): Promise<unknown> {
  const bridge = ipcBridge();
  return bridge.invoke(`plugin:window|${name}`, { label: bridge.windowLabel });
}

export async function minimizeWindow(): Promise<void> {
  await windowCommand("minimize");
}

export async function closeWindow(): Promise<void> {
  await windowCommand("close");
}

export async function startDraggingWindow(): Promise<void> {
  await windowCommand("start_dragging");
}

export async function toggleMaximizeWindow(): Promise<void> {
  await windowCommand("toggle_maximize");
}

export async function isWindowMaximized(): Promise<boolean> {
  const answer = await windowCommand("is_maximized");
  if (typeof answer !== "boolean") throw new Error("is_maximized answered neither true nor false");
  return answer;
}

export function onWindowResized(handler: () => void): Promise<Unsubscribe> {
  return ipcBridge().listen("quorvel://resize", () => handler());
}
