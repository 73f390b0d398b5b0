import { useId, useRef } from "react";
import type { AppActions } from "../app/actions";
import type { AppState } from "../app/state";
import { managedTitles, releaseKey } from "../app/titleActions";
import type { CatalogGame } from "../api/records";
import { cssUrl } from "../format/cssUrl";
import { localDate } from "../format/dates";
import { formatBytes } from "../format/formatBytes";
import { playHoverSound } from "../sounds";

const note = { color: "var(--ink-secondary)", fontWeight: 700, fontSize: ".9rem" } as const;
const bannerOverlay = "linear-gradient(100deg, rgba(25, 11, 61, 0.85) 0%, rgba(32, 16, 75, 0.45) 100%)";

interface SectionProps {
  state: AppState;
  actions: AppActions;
}

/** "Manage Your Titles & Releases": one card per title the account manages. */
export function ManageTitlesSection({ state, actions }: SectionProps) {
  const titles = managedTitles(state);
  return (
    <section className="colophon-section">
      <h3>Manage Your Titles &amp; Releases</h3>
      <p style={{ ...note, marginBottom: "1rem" }}>
        Upload title card banners, edit details, switch the live version, and remove old releases.
      </p>
      {titles.length === 0 ? (
        <p style={note}>You haven't published any titles yet. Use Publish a Release above to add your first visual novel.</p>
      ) : (
        <div className="managed-game-list">
          {titles.map((game) => (
            <TitleCard key={game.game_id} game={game} state={state} actions={actions} />
          ))}
        </div>
      )}
    </section>
  );
}

function TitleCard({ game, state, actions }: SectionProps & { game: CatalogGame }) {
  const draft = state.titleDrafts[game.game_id];
  const shownTitle = draft ? draft.title : game.title;
  const shownDescription = draft ? draft.description : (game.description ?? "");
  const count = game.releases.length;
  const hasBanner = game.banner_url !== "";
  const ids = useId();
  const bannerInput = useRef<HTMLInputElement>(null);

  return (
    <article className="managed-game-card">
      <div
        className="managed-banner-preview"
        style={hasBanner ? { backgroundImage: `${bannerOverlay}, ${cssUrl(game.banner_url)}`, backgroundSize: "cover", backgroundPosition: "center" } : undefined}
      >
        <div>
          <h4>{game.title}</h4>
          <div style={{ fontSize: ".82rem", fontWeight: 700, opacity: 0.9 }}>
            {count} {count === 1 ? "release" : "releases"}
          </div>
        </div>
        <div style={{ display: "flex", gap: ".5rem" }}>
          {/* A button, so that the keyboard reaches it; it opens the hidden file input. */}
          <button type="button" className="btn btn-sm" disabled={state.busy} onMouseEnter={playHoverSound} onClick={() => bannerInput.current?.click()}>
            {hasBanner ? "Change Banner" : "Upload Banner"}
          </button>
          <input
            ref={bannerInput}
            type="file"
            accept="image/png,image/jpeg,image/webp"
            hidden
            disabled={state.busy}
            onChange={(e) => {
              const file = e.target.files?.[0];
              // Emptied at once, so choosing the same file again uploads it again.
              e.target.value = "";
              if (file) void actions.changeTitleBanner(game, file);
            }}
          />
          <button type="button" className="btn btn-sm btn-danger" disabled={state.busy} onMouseEnter={playHoverSound} onClick={() => void actions.deleteTitle(game)}>
            {state.pendingTitleDelete === game.game_id ? "Confirm Delete?" : "Delete Title"}
          </button>
        </div>
      </div>

      <div className="managed-game-body">
        <div className="form-grid">
          <div className="field">
            <label htmlFor={`${ids}-title`}>Title</label>
            <input
              id={`${ids}-title`}
              className="field-input"
              value={shownTitle}
              onChange={(e) => actions.editTitleDraft(game, { title: e.target.value })}
            />
          </div>
          <div className="field">
            <label htmlFor={`${ids}-desc`}>Description</label>
            <input
              id={`${ids}-desc`}
              className="field-input"
              value={shownDescription}
              onChange={(e) => actions.editTitleDraft(game, { description: e.target.value })}
            />
          </div>
        </div>
        <div>
          <button type="button" className="btn btn-sm" disabled={state.busy} onMouseEnter={playHoverSound} onClick={() => void actions.saveTitleDetails(game)}>
            Save Details
          </button>
        </div>

        {count > 0 && (
          <div className="ledger-table-wrap">
            <table className="ledger-table">
              <thead>
                <tr>
                  <th>Version</th>
                  <th>Size</th>
                  <th>Published</th>
                  <th>Actions</th>
                </tr>
              </thead>
              <tbody>
                {game.releases.map((release) => {
                  const live = release.release_id === game.latest_release_id;
                  return (
                    <tr key={release.release_id}>
                      <td>
                        <strong>{release.version_label}</strong> {live && <span className="status-pill ready">Live</span>}
                      </td>
                      <td>{formatBytes(release.total_stored_size)}</td>
                      <td>{localDate(release.published_at)}</td>
                      <td>
                        <div style={{ display: "flex", flexWrap: "wrap", gap: ".4rem" }}>
                          {!live && (
                            <button type="button" className="btn btn-sm" disabled={state.busy} onClick={() => void actions.setLiveRelease(game, release.release_id)}>
                              Set Live
                            </button>
                          )}
                          <button type="button" className="btn btn-sm btn-danger" disabled={state.busy} onClick={() => void actions.deleteRelease(game, release)}>
                            {state.pendingReleaseDelete === releaseKey(game, release) ? "Confirm?" : "Delete"}
                          </button>
                        </div>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </div>
    </article>
  );
}
