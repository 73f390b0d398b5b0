import { shownName, type AppState } from "../app/state";

/** Who is signed in: the profile's name and e-mail. */
export function AccountScreen({ state }: { state: AppState }) {
  return (
    <>
      <header className="stage-header">
        <div>
          <h1>Account</h1>
          <p className="stage-subtitle">Manage the profile you use across Quorvel.</p>
        </div>
      </header>
      <section className="folio-sheet">
        <img className="hero-art-strip" src="/quorvel-banner.png" alt="" style={{ height: 130 }} />
        <div className="colophon-section">
          <h3>Your Profile</h3>
          <div className="spec-grid">
            <div className="spec-item">
              <span className="spec-label">Name</span>
              <span className="spec-value">{shownName(state)}</span>
            </div>
            <div className="spec-item">
              <span className="spec-label">Email</span>
              <span className="spec-value">{state.session?.email}</span>
            </div>
          </div>
        </div>
      </section>
    </>
  );
}
