import type { createStandinBackend } from "./backend.mjs";

/** The exit status of a start refused because the port is taken. */
export const portInUseStatus: number;
/** The exit status of a start refused because another stand-in keeps the data folder. */
export const folderInUseStatus: number;

export function launcherDataRoot(env?: Record<string, string | undefined>, cwd?: string): string;
export function standinDataDir(env?: Record<string, string | undefined>, cwd?: string): string;

export function startStandinBackend(options?: { port?: number; admins?: string[]; dataDir?: string; allowedOrigins?: string[]; linger?: number }): Promise<{
  url: string;
  backend: ReturnType<typeof createStandinBackend>;
  close(): Promise<void>;
  /** Why the data folder is used without its lock; null when it is locked or there is none. */
  unlocked: string | null;
}>;

export function startStaticServer(options: { dir: string; port?: number }): Promise<{ url: string; close(): Promise<void> }>;
