import type { Notice } from "../app/state";
import { playHoverSound } from "../sounds";

/** The shell's notice bar, with its Close button. */
export function NoticeBar({ notice, onClose }: { notice: Notice; onClose: () => void }) {
  return (
    <div className={`notice-bar ${notice.kind}`} role="status">
      <span>{notice.text}</span>
      <button type="button" className="btn" style={{ padding: ".3rem .78rem", fontSize: ".82rem" }} onMouseEnter={playHoverSound} onClick={onClose}>
        Close
      </button>
    </div>
  );
}
