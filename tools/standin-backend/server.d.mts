import type { createStandinBackend } from "./backend.mjs";

/** The exit status of a start refused because the port is taken. */
export const portInUseStatus: number;

export function launcherDataRoot(env?: Record<string, string | undefined>, cwd?: string): string;
export function standinDataDir(env?: Record<string, string | undefined>, cwd?: string): string;

export function startStandinBackend(options?: { port?: number; admins?: string[]; dataDir?: string; allowedOrigins?: string[] }): Promise<{
  url: string;
  backend: ReturnType<typeof createStandinBackend>;
  close(): Promise<void>;
}>;

export function startStaticServer(options: { dir: string; port?: number }): Promise<{ url: string; close(): Promise<void> }>;
