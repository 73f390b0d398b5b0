import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    restoreMocks: true,
    unstubGlobals: true,
    pool: "threads",
    maxWorkers: 2,
    // A test that renders the page spends its time in React's development
    // build and in jsdom's computed styles, which the role queries ask for
    // anew after every render (a few milliseconds per element): about a
    // second on a quiet machine, many times that on a machine shared with
    // other work. No test waits on a clock; the bounds only end a test or a
    // hook (the page's unmount among them) that hangs.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
