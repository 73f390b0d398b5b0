import { useEffect, useState } from "react";
import { loadAuthSession } from "../auth/session";
import { prepareGoogleSignIn } from "../auth/signIn";
import { CandyBackdrop } from "../components/CandyBackdrop";
import { NoticeBar } from "../components/NoticeBar";
import { ProgressCard } from "../components/ProgressCard";
import { Sidebar } from "../components/Sidebar";
import { keepTabInPage } from "../components/tabWrap";
import { TitleBar } from "../components/TitleBar";
import { onGameRunning, onSavesUpdated, type Unsubscribe } from "../desktop/events";
import { isDesktopShell } from "../desktop/ipcBridge";
import { onWindowResized } from "../desktop/windowOps";
import { AccountScreen } from "../screens/AccountScreen";
import { CreatorHub } from "../screens/CreatorHub";
import { LibraryScreen } from "../screens/LibraryScreen";
import { SignInCard } from "../screens/SignInCard";
import { readUiSoundsEnabled } from "../sounds";
import { createAppActions } from "./actions";
import { initialAppState } from "./state";
import { createStore, useStore } from "./store";

const ignore = (): undefined => undefined;

// The result of an action taken further down the stage, and its progress,
// would otherwise appear out of sight at the top of a scrolled stage.
const stageAlerts = { position: "sticky", top: ".75rem", zIndex: 2, display: "flex", flexDirection: "column", gap: ".75rem" } as const;

/** Subscribes now; the returned cleanup removes the subscription once (and if) it is established. */
function subscription(subscribe: () => Promise<Unsubscribe>): () => void {
  let removed = false;
  let unsubscribe: Unsubscribe | null = null;
  subscribe().then(
    (un) => {
      if (removed) un().catch(ignore);
      else unsubscribe = un;
    },
    ignore, // a failed subscription is ignored
  );
  return () => {
    removed = true;
    unsubscribe?.().catch(ignore);
  };
}

/** The root component: holds the page's whole state and renders one of the two layouts. */
export function LauncherApp() {
  const [{ store, actions }] = useState(() => {
    const store = createStore(initialAppState(loadAuthSession(), readUiSoundsEnabled()));
    return { store, actions: createAppActions(store) };
  });
  const state = useStore(store);
  const { session, selectedGameId } = state;

  // The launcher's events, inside the desktop window only.
  useEffect(() => {
    if (!isDesktopShell()) return;
    const running = subscription(() => onGameRunning(actions.handleGameRunning));
    const saves = subscription(() => onSavesUpdated(actions.handleSavesUpdated));
    return () => {
      running();
      saves();
    };
  }, [actions]);

  // The window's maximised state, inside the desktop window only.
  useEffect(() => {
    if (!isDesktopShell()) return;
    void actions.refreshMaximized();
    return subscription(() => onWindowResized(() => void actions.refreshMaximized()));
  }, [actions]);

  // The library at start-up and on every session change; while signed in,
  // again whenever the window gains the focus.
  useEffect(() => {
    actions.loadLibrary(session).catch(ignore);
    if (session === null) return;
    const onFocus = () => actions.loadLibrary(session).catch(ignore);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [actions, session]);

  // In the desktop window, Tab and Shift+Tab go round the page's controls.
  useEffect(() => (isDesktopShell() ? keepTabInPage(document) : undefined), []);

  // While the sign-in card shows, the sign-in client is ready for Google's popup.
  useEffect(() => {
    if (session === null) prepareGoogleSignIn();
  }, [session]);

  // The saves of the selected game.
  useEffect(() => {
    void actions.loadSaves(selectedGameId);
  }, [actions, selectedGameId]);

  return (
    <div className={state.isMaximized ? "quorvel-window-frame is-maximized" : "quorvel-window-frame"}>
      <TitleBar isMaximized={state.isMaximized} toggleWindowMaximize={actions.toggleWindowMaximize} />
      <div className="quorvel-window-body">
        <CandyBackdrop />
        {session === null ? (
          <main style={{ position: "relative", zIndex: 1, height: "100%", overflowY: "auto" }}>
            {/* Centred in a block at least as tall as the area, which grows with a taller card:
                a card taller than the window then scrolls from its top, 2rem clear of both ends. */}
            <div style={{ minHeight: "100%", display: "grid", placeItems: "center", padding: "2rem 1rem" }}>
              <SignInCard state={state} actions={actions} />
            </div>
          </main>
        ) : (
          <div className="vault-shell">
            <Sidebar state={state} actions={actions} />
            <main className="vault-stage">
              {(state.progress || state.notice) && (
                // The progress card and the notice stay in view together while the stage is scrolled.
                <div style={stageAlerts}>
                  {state.progress && <ProgressCard progress={state.progress} />}
                  {state.notice && <NoticeBar notice={state.notice} onClose={actions.closeNotice} />}
                </div>
              )}
              {state.view === "library" && <LibraryScreen state={state} actions={actions} />}
              {state.view === "creator" && <CreatorHub state={state} actions={actions} />}
              {state.view === "account" && <AccountScreen state={state} />}
            </main>
          </div>
        )}
      </div>
    </div>
  );
}
