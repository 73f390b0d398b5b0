/** The file in which the game engine keeps its progress and settings. */
export const persistentFileName = "persistent";

/** A readable name for a save file of the game engine's naming scheme. */
export function saveFileLabel(fileName: string): string {
  if (fileName === persistentFileName) return "Game Progress & Settings";
  const auto = /^auto-(\d+)-/i.exec(fileName);
  if (auto) return `Auto Save ${auto[1]}`;
  const quick = /^quick-(\d+)-/i.exec(fileName);
  if (quick) return `Quick Save ${quick[1]}`;
  const slot = /^(\d+)-(\d+)-/.exec(fileName);
  if (slot) return `Page ${slot[1]} · Slot ${slot[2]}`;
  return fileName.replace(/\.save$/i, "");
}
