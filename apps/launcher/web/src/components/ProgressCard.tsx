import type { ProgressState } from "../transfers/progress";

/** The progress card; an unknown percent shows "Working…" and the sliding fill. */
export function ProgressCard({ progress }: { progress: ProgressState }) {
  const { percent } = progress;
  return (
    <div className="progress-card" role="status" aria-live="polite">
      <div className="progress-card-top">
        <span className="progress-card-title">{progress.title}</span>
        <span className="progress-card-pct">{percent === null ? "Working…" : `${percent}%`}</span>
      </div>
      <div className="progress-track">
        {percent === null ? (
          <div className="progress-fill indeterminate" />
        ) : (
          <div className="progress-fill" style={{ width: `${Math.max(4, percent)}%` }} />
        )}
      </div>
      <div className="progress-card-detail">{progress.detail}</div>
    </div>
  );
}
