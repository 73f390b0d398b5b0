import type { AppActions } from "../app/actions";
import type { AppState } from "../app/state";
import { ProgressCard } from "../components/ProgressCard";
import { playHoverSound } from "../sounds";

/** The signed-out card: e-mail sign-in or account creation, and Google. */
export function SignInCard({ state, actions }: { state: AppState; actions: AppActions }) {
  const signup = state.authMode === "signup";
  return (
    <div className="folio-sheet" style={{ width: "100%", maxWidth: 450 }}>
      <img className="hero-art-strip" src="/quorvel-banner.png" alt="" style={{ height: 120 }} />
      <div style={{ padding: "1.8rem 2rem 2rem" }}>
        <div style={{ display: "flex", alignItems: "center", gap: ".85rem", marginBottom: "1.25rem" }}>
          <div className="logo-badge-wrap" style={{ background: "var(--bg-well)" }}>
            <img className="logo-img" src="/quorvel-logo.png" alt="Quorvel logo" />
          </div>
          <span className="brand-title">Quorvel</span>
        </div>
        <h1 style={{ fontSize: "1.7rem" }}>{signup ? "Join Quorvel" : "Welcome back!"}</h1>
        <p style={{ fontWeight: 700, color: "var(--ink-secondary)", margin: ".4rem 0 1.2rem" }}>
          Download, update, and play your favorite visual novels in one place.
        </p>

        {state.progress && (
          <div style={{ marginBottom: "1rem" }}>
            <ProgressCard progress={state.progress} />
          </div>
        )}
        {state.notice && (
          <div className={`notice-bar ${state.notice.kind}`} style={{ marginBottom: "1rem" }}>
            {state.notice.text}
          </div>
        )}

        <form onSubmit={(e) => void actions.handleAuthSubmit(e)} style={{ display: "flex", flexDirection: "column", gap: ".95rem" }}>
          {signup && (
            <div className="field">
              <label htmlFor="auth-name">Name</label>
              <input
                id="auth-name"
                className="field-input"
                autoComplete="name"
                required
                value={state.authName}
                onChange={(e) => actions.setAuthField("authName", e.target.value)}
              />
            </div>
          )}
          <div className="field">
            <label htmlFor="auth-email">Email</label>
            <input
              id="auth-email"
              className="field-input"
              type="email"
              autoComplete="email"
              required
              value={state.authEmail}
              onChange={(e) => actions.setAuthField("authEmail", e.target.value)}
            />
          </div>
          <div className="field">
            <label htmlFor="auth-password">Password</label>
            <input
              id="auth-password"
              className="field-input"
              type="password"
              autoComplete={signup ? "new-password" : "current-password"}
              required
              value={state.authPassword}
              onChange={(e) => actions.setAuthField("authPassword", e.target.value)}
            />
          </div>
          <div style={{ display: "flex", flexWrap: "wrap", gap: ".65rem" }}>
            <button type="submit" className="btn btn-pink" disabled={state.busy} onMouseEnter={playHoverSound}>
              {signup ? "Create Account" : "Sign In"}
            </button>
            <button type="button" className="btn" disabled={state.busy} onMouseEnter={playHoverSound} onClick={() => void actions.handleGoogleSignIn()}>
              Continue with Google
            </button>
          </div>
        </form>

        <div
          style={{
            display: "flex",
            alignItems: "center",
            justifyContent: "space-between",
            gap: ".75rem",
            marginTop: "1.4rem",
            paddingTop: "1.1rem",
            borderTop: "2px dashed var(--line-candy)",
          }}
        >
          <span style={{ fontWeight: 700, fontSize: ".88rem", color: "var(--ink-secondary)" }}>
            {signup ? "Already have an account?" : "New to Quorvel?"}
          </span>
          <button type="button" className="btn btn-sm" onMouseEnter={playHoverSound} onClick={actions.switchAuthMode}>
            {signup ? "Sign In" : "Create Account"}
          </button>
        </div>
      </div>
    </div>
  );
}
