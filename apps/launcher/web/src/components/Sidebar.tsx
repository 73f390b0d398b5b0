import type { AppActions } from "../app/actions";
import { shownName, storageFigures, type AppState, type ViewId } from "../app/state";
import { formatBytes } from "../format/formatBytes";
import { playHoverSound } from "../sounds";
import { SparkleIcon } from "./icons";

const views: ReadonlyArray<[ViewId, string]> = [
  ["library", "Library"],
  ["creator", "Creator Hub"],
  ["account", "Account"],
];

/** The sidebar: brand, navigation, sounds switch, the user, storage meter and Sign Out. */
export function Sidebar({ state, actions }: { state: AppState; actions: AppActions }) {
  const storage = storageFigures(state);
  return (
    <aside className="vault-spine" aria-label="Main navigation">
      <div className="brand-mark">
        <div className="logo-badge-wrap">
          <img className="logo-img" src="/quorvel-logo.png" alt="Quorvel logo" />
          <span className="logo-twinkle" aria-hidden="true">
            <SparkleIcon size={14} />
          </span>
        </div>
        <span className="brand-title">Quorvel</span>
      </div>

      <nav className="spine-nav">
        {views.map(([view, label]) => (
          <button
            key={view}
            type="button"
            className="spine-btn"
            aria-current={state.view === view ? "page" : undefined}
            onMouseEnter={playHoverSound}
            onClick={() => actions.navigateTo(view)}
          >
            <span>{label}</span>
            {view === "library" && state.games.length > 0 && <span className="spine-count">{state.games.length}</span>}
          </button>
        ))}
      </nav>

      <div className="spine-ledger">
        <button
          type="button"
          className="sound-toggle-btn"
          aria-pressed={state.soundsEnabled}
          onMouseEnter={playHoverSound}
          onClick={actions.toggleSounds}
        >
          <span>UI Sounds</span>
          <span>{state.soundsEnabled ? "On" : "Muted"}</span>
        </button>

        <div>
          <div style={{ fontWeight: 800, fontSize: ".96rem" }}>{shownName(state)}</div>
          <div style={{ fontSize: ".8rem", color: "var(--ink-spine-muted)", wordBreak: "break-all" }}>{state.session?.email}</div>
        </div>

        {storage.quota > 0 && (
          <div>
            <div
              style={{
                display: "flex",
                justifyContent: "space-between",
                gap: ".5rem",
                fontSize: ".78rem",
                fontWeight: 700,
                color: "var(--ink-spine-muted)",
                marginBottom: ".32rem",
              }}
            >
              <span>Creator Storage</span>
              <span>
                {formatBytes(storage.used)} / {formatBytes(storage.quota)}
              </span>
            </div>
            <div className="quota-track">
              <div className="quota-fill" style={{ transform: `scaleX(${storage.percent / 100})` }} />
            </div>
          </div>
        )}

        <button type="button" className="btn btn-spine-out" style={{ width: "100%" }} onMouseEnter={playHoverSound} onClick={() => void actions.signOut()}>
          Sign Out
        </button>
      </div>
    </aside>
  );
}
