export { readUiSoundsEnabled, writeUiSoundsEnabled, uiSoundsKey } from "./setting";
export {
  getUiAudioContext,
  playClickSound,
  playErrorSound,
  playHoverSound,
  playNavigateSound,
  playSparkleSound,
  playSuccessSound,
  playToggleOnSound,
} from "./uiSounds";
