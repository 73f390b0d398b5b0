import { playToggleOnSound } from "./uiSounds";

export const uiSoundsKey = "quorvel_ui_sfx_enabled_v1";

/** Sounds are on unless the stored setting says otherwise ("1" is the only "on" value). */
export function readUiSoundsEnabled(): boolean {
  try {
    const value = window.localStorage.getItem(uiSoundsKey);
    return value === null || value === "1";
  } catch {
    return true;
  }
}

/** Stores the setting; switching the sounds on plays the toggle-on chime. */
export function writeUiSoundsEnabled(enabled: boolean): void {
  try {
    window.localStorage.setItem(uiSoundsKey, enabled ? "1" : "0");
  } catch {
    // A refused write only means the choice is not remembered.
  }
  if (enabled) playToggleOnSound();
}
