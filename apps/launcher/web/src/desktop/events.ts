// The launcher's two events. Payloads that cannot be read are dropped: an
// event has no caller to report to.
import { ipcBridge } from "./ipcBridge";
import { readGameRunningPayload, readSavesUpdatedPayload, type SaveFileEntry } from "./records";

export type Unsubscribe = () => Promise<void>;

export function onGameRunning(handler: (payload: { game_id: string }) => void): Promise<Unsubscribe> {
  return ipcBridge().listen("quorvel-game-running", (event) => {
    const payload = readGameRunningPayload(event.payload);
    if (payload) handler(payload);
  });
}

export function onSavesUpdated(handler: (payload: { game_id: string; save_files: SaveFileEntry[] }) => void): Promise<Unsubscribe> {
  return ipcBridge().listen("quorvel-saves-updated", (event) => {
    const payload = readSavesUpdatedPayload(event.payload);
    if (payload) handler(payload);
  });
}
