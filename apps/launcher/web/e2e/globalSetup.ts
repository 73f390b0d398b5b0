// Starts the stand-in backend, builds the page against it into .e2e/dist and
// serves that build from a second loopback port.
import { join, resolve } from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";
import { startStandinBackend, startStaticServer } from "../../../../tools/standin-backend/server.mjs";

declare module "vitest" {
  export interface ProvidedContext {
    backendUrl: string;
    pageUrl: string;
  }
}

export default async function setup(project: TestProject) {
  const root = resolve(import.meta.dirname, "..");
  const backend = await startStandinBackend({ admins: [] });
  const outDir = join(root, ".e2e", "dist");
  process.env.VITE_BACKEND_BASE_URL = backend.url;
  process.env.VITE_AUTH_PROJECT_ID = "";
  // The test runner sets NODE_ENV=test, which would make this a development
  // build of React; the browser tests check the production page.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  try {
    await build({ root, configFile: join(root, "vite.config.ts"), logLevel: "warn", build: { outDir } });
  } finally {
    process.env.NODE_ENV = nodeEnv;
  }
  const page = await startStaticServer({ dir: outDir });
  project.provide("backendUrl", backend.url);
  project.provide("pageUrl", page.url);
  return async () => {
    await page.close();
    await backend.close();
  };
}
