import type { createStandinBackend } from "./backend.mjs";

export function startStandinBackend(options?: { port?: number; admins?: string[] }): Promise<{
  url: string;
  backend: ReturnType<typeof createStandinBackend>;
  close(): Promise<void>;
}>;

export function startStaticServer(options: { dir: string; port?: number }): Promise<{ url: string; close(): Promise<void> }>;
