import { readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { defineConfig, loadEnv, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

// The native side embeds the built page under these exact names, so the
// build must produce them and nothing else.
const scriptName = "assets/index-15y52CGJ.js";
const styleName = "assets/index-KwW2-_7D.css";
const expectedFiles = ["assets/index-15y52CGJ.js", "assets/index-KwW2-_7D.css", "index.html", "quorvel-banner.png", "quorvel-logo.png"];

// Puts the web-font service's two connection hints into the document. Its
// stylesheet is not there: the page's script attaches it once the document
// has loaded (src/webFonts.ts), so that a stalled service never holds up the
// first paint or the script.
function webFontHints(cssOrigin: string, fileOrigin: string): Plugin {
  return {
    name: "quorvel-web-fonts",
    transformIndexHtml: {
      order: "pre",
      handler: (html) =>
        html.replace(
          "<!-- web fonts -->",
          [`<link rel="preconnect" href="${cssOrigin}" />`, `<link rel="preconnect" href="${fileOrigin}" crossorigin />`].join("\n    "),
        ),
    },
  };
}

function listFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path) : [path];
  });
}

// Fails the build when the output differs from the embedded asset table.
function exactOutput(): Plugin {
  let outDir = "dist";
  return {
    name: "quorvel-exact-output",
    apply: "build",
    configResolved(config) {
      outDir = config.build.outDir;
    },
    closeBundle() {
      const files = listFiles(outDir)
        .map((f) => relative(outDir, f).split("\\").join("/"))
        .sort();
      if (JSON.stringify(files) !== JSON.stringify(expectedFiles)) {
        throw new Error(`unexpected build output: ${files.join(", ")} (expected ${expectedFiles.join(", ")})`);
      }
    },
  };
}

function origin(value: string | undefined, fallback: string): string {
  return (value && value.trim() !== "" ? value.trim() : fallback).replace(/\/+$/, "");
}

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, process.cwd(), "VITE_");
  return {
    plugins: [
      react(),
      webFontHints(origin(env.VITE_FONT_CSS_ORIGIN, "https://fonts.googleapis.com"), origin(env.VITE_FONT_FILE_ORIGIN, "https://fonts.gstatic.com")),
      exactOutput(),
    ],
    build: {
      outDir: "dist",
      emptyOutDir: true,
      cssCodeSplit: false,
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      sourcemap: false,
      rolldownOptions: {
        output: {
          entryFileNames: scriptName,
          // One bundle: nothing is split off into further chunks.
          codeSplitting: false,
          assetFileNames: (asset) => {
            const names = asset.names ?? [];
            if (names.some((n) => n.endsWith(".css"))) return styleName;
            return "assets/[name]-[hash][extname]";
          },
        },
      },
    },
  };
});
