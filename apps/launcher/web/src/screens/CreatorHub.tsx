import type { AppActions } from "../app/actions";
import type { AppState } from "../app/state";
import { ManageTitlesSection } from "./ManageTitlesSection";
import { PublishSection } from "./PublishSection";

/** The Creator Hub: publish a release, manage titles and releases. */
export function CreatorHub({ state, actions }: { state: AppState; actions: AppActions }) {
  return (
    <>
      <header className="stage-header">
        <div>
          <h1>Creator Hub</h1>
          <p className="stage-subtitle">Package and publish your visual novel releases.</p>
        </div>
      </header>
      <div className="folio-sheet">
        <PublishSection state={state} actions={actions} />
        <ManageTitlesSection state={state} actions={actions} />
      </div>
    </>
  );
}
