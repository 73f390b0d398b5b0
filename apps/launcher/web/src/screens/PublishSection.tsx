import { useEffect, useRef } from "react";
import type { AppActions } from "../app/actions";
import type { AppState } from "../app/state";
import { isDesktopShell } from "../desktop/ipcBridge";
import { playHoverSound } from "../sounds";
import { showChosenFile } from "./fileInput";

/** "Publish a Release": the form that packages a local build folder and publishes it. */
export function PublishSection({ state, actions }: { state: AppState; actions: AppActions }) {
  const form = state.publishForm;
  // The banner field always shows the banner that a publish would send.
  const bannerInput = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (bannerInput.current !== null) showChosenFile(bannerInput.current, form.banner);
  }, [form.banner]);
  return (
    <section className="colophon-section">
      <h3>Publish a Release</h3>
      <form onSubmit={(e) => void actions.publishFromCreatorHub(e)}>
        <div className="form-grid" style={{ marginBottom: "1rem" }}>
          <div className="field">
            <label htmlFor="pub-title">Game Title</label>
            <input id="pub-title" className="field-input" required value={form.title} onChange={(e) => actions.setPublishField("title", e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="pub-ver">Version</label>
            <input id="pub-ver" className="field-input" required value={form.version} onChange={(e) => actions.setPublishField("version", e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="pub-desc">Short Description</label>
            <input id="pub-desc" className="field-input" value={form.description} onChange={(e) => actions.setPublishField("description", e.target.value)} />
          </div>
        </div>

        <div style={{ display: "flex", flexDirection: "column", gap: ".65rem", marginBottom: "1.1rem" }}>
          <div className="field">
            <label htmlFor="pub-folder">Exported Game Folder</label>
            <div style={{ display: "flex", flexWrap: "wrap", gap: ".65rem" }}>
              <input
                id="pub-folder"
                className="field-input"
                style={{ flex: "1 1 320px" }}
                required
                value={form.folder}
                onChange={(e) => actions.setPublishField("folder", e.target.value)}
              />
              {isDesktopShell() && (
                <button type="button" className="btn" disabled={state.busy} onMouseEnter={playHoverSound} onClick={() => void actions.browseForGameFolder()}>
                  Browse…
                </button>
              )}
            </div>
          </div>
          <div className="field">
            <label htmlFor="pub-banner">Title Card Banner (Optional · PNG, JPG, or WebP)</label>
            <div style={{ display: "flex", flexWrap: "wrap", gap: ".65rem" }}>
              <input
                ref={bannerInput}
                id="pub-banner"
                className="field-input"
                style={{ flex: "1 1 280px", padding: ".45rem .65rem" }}
                type="file"
                accept="image/png,image/jpeg,image/webp"
                onChange={(e) => actions.setPublishField("banner", e.target.files?.[0] ?? null)}
              />
              {form.banner !== null && (
                <button type="button" className="btn btn-sm" onClick={() => actions.setPublishField("banner", null)}>
                  Clear
                </button>
              )}
            </div>
          </div>
        </div>

        <button type="submit" className="btn btn-pink" disabled={state.busy} onMouseEnter={playHoverSound}>
          Publish Release
        </button>
      </form>
    </section>
  );
}
