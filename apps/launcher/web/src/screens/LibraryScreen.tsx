import type { AppActions } from "../app/actions";
import { installationOf, selectedGame, selectedInstallation, updateAvailable, type AppState } from "../app/state";
import { cssUrl } from "../format/cssUrl";
import { localDateTime } from "../format/dates";
import { formatBytes } from "../format/formatBytes";
import { releaseLabel } from "../format/releaseLabel";
import { persistentFileName, saveFileLabel } from "../format/saveFileLabel";
import { playHoverSound } from "../sounds";
import { useActionFocus } from "./actionFocus";

const bannerOverlay =
  "linear-gradient(108deg, rgba(25, 11, 61, 0.90) 0%, rgba(32, 16, 75, 0.72) 55%, rgba(32, 16, 75, 0.42) 100%)";

const secondary = { color: "var(--ink-secondary)", fontWeight: 700 } as const;

// A save's name ("Page 1 · Slot 1") and size ("12 B") are each read as one
// unit and never broken over two lines, however narrow the pane; the date may
// wrap, and the label of the progress-and-settings file, a phrase, may too.
const oneLine = { whiteSpace: "nowrap" } as const;

// A name longer than the names the game writes (a file named by hand, say)
// is cut short with an ellipsis, the whole name in its title, so that it
// never pushes the size and the date out of the pane.
const saveName = { maxWidth: "20rem", overflow: "hidden", textOverflow: "ellipsis", ...oneLine } as const;

interface ScreenProps {
  state: AppState;
  actions: AppActions;
}

/** The catalogue with the selected game's details, actions and saves. */
export function LibraryScreen({ state, actions }: ScreenProps) {
  return (
    <>
      <header className="stage-header">
        <div>
          <h1>Library</h1>
          <p className="stage-subtitle">Games you follow, support, or publish on Quorvel.</p>
        </div>
      </header>
      {state.libraryLoading && state.games.length === 0 ? (
        <section className="folio-sheet" style={{ padding: "2.25rem" }}>
          <p style={secondary}>Loading your library…</p>
        </section>
      ) : state.games.length === 0 && state.libraryFailure !== null ? (
        <LibraryUnavailable state={state} actions={actions} failure={state.libraryFailure} />
      ) : state.games.length === 0 ? (
        <EmptyLibrary state={state} actions={actions} />
      ) : (
        <section className="folio-sheet folio-split">
          <GameList state={state} actions={actions} />
          <GameDetail state={state} actions={actions} />
        </section>
      )}
    </>
  );
}

function EmptyLibrary({ state, actions }: ScreenProps) {
  return (
    <section className="folio-sheet">
      <img className="hero-art-strip" src="/quorvel-banner.png" alt="" />
      <div style={{ padding: "2rem 2.25rem" }}>
        <h2 style={{ fontSize: "1.5rem", marginBottom: ".5rem" }}>Your library is empty</h2>
        <p style={{ ...secondary, marginBottom: "1.35rem" }}>
          No games here yet. Publish your first visual novel from the Creator Hub, or refresh once your games are live.
        </p>
        <div style={{ display: "flex", flexWrap: "wrap", gap: ".75rem" }}>
          <button type="button" className="btn btn-pink" onMouseEnter={playHoverSound} onClick={() => actions.navigateTo("creator")}>
            Open Creator Hub
          </button>
          <button type="button" className="btn" disabled={state.busy} onMouseEnter={playHoverSound} onClick={actions.refreshLibrary}>
            Refresh Library
          </button>
        </div>
      </div>
    </section>
  );
}

/** In place of the empty sheet when no catalogue could be loaded: the library may well hold games. */
function LibraryUnavailable({ state, actions, failure }: ScreenProps & { failure: string }) {
  return (
    <section className="folio-sheet" style={{ padding: "2rem 2.25rem" }}>
      <h2 style={{ fontSize: "1.5rem", marginBottom: ".5rem" }}>Your library could not be loaded</h2>
      <p style={{ ...secondary, marginBottom: "1.35rem" }}>{failure}</p>
      <button type="button" className="btn" disabled={state.busy} onMouseEnter={playHoverSound} onClick={actions.refreshLibrary}>
        Refresh Library
      </button>
    </section>
  );
}

function GameList({ state, actions }: ScreenProps) {
  const selected = selectedGame(state);
  return (
    <div className="edition-index">
      <div className="edition-index-head">Your Games</div>
      {state.games.map((game) => {
        const status = game.game_id === state.runningGameId ? "Running" : installationOf(state, game.game_id) ? "Installed" : "Ready";
        return (
          <button
            key={game.game_id}
            type="button"
            className={game === selected ? "edition-row active" : "edition-row"}
            onMouseEnter={playHoverSound}
            onClick={() => actions.selectGame(game.game_id)}
          >
            <span className="edition-row-title">{game.title}</span>
            <span className="edition-row-meta">
              <span>{game.creator_name}</span>
              <span>{status}</span>
            </span>
          </button>
        );
      })}
    </div>
  );
}

function GameDetail({ state, actions }: ScreenProps) {
  const game = selectedGame(state);
  const running = game !== null && game.game_id === state.runningGameId;
  const { row, start } = useActionFocus(!state.busy && !running);
  if (game === null) return null;
  const installation = selectedInstallation(state);
  const update = updateAvailable(state);
  const plan = state.lastUpdatePlan;
  const hasBanner = game.banner_url !== "";

  return (
    <div className="colophon-pane">
      <div
        className={hasBanner ? "colophon-banner has-banner" : "colophon-banner"}
        style={hasBanner ? { backgroundImage: `${bannerOverlay}, ${cssUrl(game.banner_url)}` } : undefined}
      >
        <div className="seal-row">
          {installation && <span className="seal-pill verified">Installed · {releaseLabel(installation.active_release_id, game)}</span>}
          {update && <span className="seal-pill patron">Update Available</span>}
        </div>
        <h2>{game.title}</h2>
        {game.description ? <p style={secondary}>{game.description}</p> : null}
        <div className="colophon-actions" ref={row}>
          {installation ? (
            <button
              type="button"
              className={running ? "btn" : "btn btn-pink"}
              disabled={running || state.busy}
              onMouseEnter={playHoverSound}
              onClick={start(() => actions.playGame(game))}
            >
              {running ? "Running" : "Play"}
            </button>
          ) : (
            <button type="button" className="btn btn-pink" disabled={state.busy} onMouseEnter={playHoverSound} onClick={start(() => actions.installOrUpdateGame(game))}>
              Install
            </button>
          )}
          {update && (
            <button type="button" className="btn" disabled={state.busy} onMouseEnter={playHoverSound} onClick={start(() => actions.installOrUpdateGame(game))}>
              Update to {releaseLabel(game.latest_release_id, game)}
            </button>
          )}
          {installation?.previous_release_id ? (
            <button type="button" className="btn" disabled={state.busy} onMouseEnter={playHoverSound} onClick={start(() => actions.restorePreviousRelease(game))}>
              Restore {releaseLabel(installation.previous_release_id, game)}
            </button>
          ) : null}
        </div>
      </div>

      <section className="colophon-section">
        <h3>Details</h3>
        <div className="spec-grid">
          <Fact label="Creator" value={game.creator_name} />
          <Fact label="Installed Version" value={installation ? releaseLabel(installation.active_release_id, game) : "Not installed"} />
          <Fact label="Latest Release" value={releaseLabel(game.latest_release_id, game)} />
        </div>
      </section>

      {plan && plan.game_id === game.game_id && (
        <section className="colophon-section">
          <h3>Latest Update</h3>
          <p style={secondary}>
            {"Updated to "}
            <strong>{releaseLabel(plan.to_release_id, game)}</strong>
            {" by downloading "}
            <strong>{formatBytes(plan.download_stored_bytes)}</strong>
            {" of changed files."}
          </p>
        </section>
      )}

      <section className="colophon-section">
        <h3>Saved Progress</h3>
        {state.saveFiles.length === 0 ? (
          <p style={{ ...secondary, fontSize: ".92rem" }}>
            No save files on this computer yet. Your saves are kept separate from game files so chapter updates never erase your progress.
          </p>
        ) : (
          <div className="ledger-table-wrap">
            <table className="ledger-table">
              <thead>
                <tr>
                  <th>Save File</th>
                  <th>Size</th>
                  <th>Last Saved</th>
                </tr>
              </thead>
              <tbody>
                {state.saveFiles.map((save) => (
                  <tr key={save.file_name}>
                    {save.file_name === persistentFileName ? <td>{saveFileLabel(save.file_name)}</td> : <SaveName label={saveFileLabel(save.file_name)} />}
                    <td style={oneLine}>{formatBytes(save.bytes)}</td>
                    <td>{localDateTime(save.modified_at)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </section>
    </div>
  );
}

function SaveName({ label }: { label: string }) {
  return (
    <td style={saveName} title={label}>
      {label}
    </td>
  );
}

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div className="spec-item">
      <span className="spec-label">{label}</span>
      <span className="spec-value">{value}</span>
    </div>
  );
}
