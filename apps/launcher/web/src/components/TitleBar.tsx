import type { MouseEvent } from "react";
import { isDesktopShell } from "../desktop/ipcBridge";
import { closeWindow, minimizeWindow, startDraggingWindow } from "../desktop/windowOps";
import { playClickSound, playHoverSound } from "../sounds";
import { CloseGlyph, MaximizeGlyph, MinimizeGlyph, RestoreGlyph, SparkleIcon } from "./icons";

interface TitleBarProps {
  isMaximized: boolean;
  toggleWindowMaximize: () => Promise<void>;
}

const ignore = (): undefined => undefined;

// How far the pointer moves with the button held before a press becomes a
// window move. The move starts only then: a window manager takes the pointer
// over as soon as a move starts, and would swallow the second click of a
// double click.
const dragThreshold = 4;

/** Starts the window move once the pointer has moved from `press` with the primary button still held. */
function dragOnceMoved(press: MouseEvent<HTMLDivElement>): void {
  const { clientX: x, clientY: y } = press;
  const stop = () => {
    window.removeEventListener("mousemove", move, true);
    window.removeEventListener("mouseup", stop, true);
    window.removeEventListener("blur", stop);
  };
  const move = (event: globalThis.MouseEvent) => {
    if ((event.buttons & 1) === 0) return stop();
    if (Math.abs(event.clientX - x) < dragThreshold && Math.abs(event.clientY - y) < dragThreshold) return;
    stop();
    startDraggingWindow().catch(ignore);
  };
  window.addEventListener("mousemove", move, true);
  window.addEventListener("mouseup", stop, true);
  window.addEventListener("blur", stop);
}

/** The page's own title bar: drag area and the three window buttons. */
export function TitleBar({ isMaximized, toggleWindowMaximize }: TitleBarProps) {
  // The window layer handles presses that land on the drag area itself (it
  // carries the drag-region attribute); the page handles those on its
  // children, so that a double click toggles once and a press drags once.
  const onDragAreaMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.buttons !== 1 || event.target === event.currentTarget) return;
    if (event.detail === 2) {
      void toggleWindowMaximize();
    } else if (isDesktopShell()) {
      dragOnceMoved(event);
    }
  };

  const windowButton = (action: () => void) => () => {
    playClickSound();
    action();
  };

  return (
    <header className="quorvel-titlebar" role="banner">
      <div className="titlebar-drag" data-quorvel-drag-region="" onMouseDown={onDragAreaMouseDown}>
        <span className="titlebar-logo-chip">
          <img className="titlebar-logo-img" src="/quorvel-logo.png" alt="" />
        </span>
        <span className="titlebar-brand">Quorvel</span>
        <span className="titlebar-sparkle" aria-hidden="true">
          <SparkleIcon size={12} />
        </span>
      </div>
      <div className="titlebar-controls" role="group" aria-label="Window controls">
        <button
          type="button"
          className="win-btn win-btn-min"
          aria-label="Minimize window"
          title="Minimize"
          onMouseEnter={playHoverSound}
          onClick={windowButton(() => {
            if (isDesktopShell()) minimizeWindow().catch(ignore);
          })}
        >
          <MinimizeGlyph />
        </button>
        <button
          type="button"
          className="win-btn win-btn-max"
          aria-label={isMaximized ? "Restore window" : "Maximize window"}
          title={isMaximized ? "Restore" : "Maximize"}
          onMouseEnter={playHoverSound}
          onClick={windowButton(() => void toggleWindowMaximize())}
        >
          {isMaximized ? <RestoreGlyph /> : <MaximizeGlyph />}
        </button>
        <button
          type="button"
          className="win-btn win-btn-close"
          aria-label="Close window"
          title="Close"
          onMouseEnter={playHoverSound}
          onClick={windowButton(() => {
            if (isDesktopShell()) closeWindow().catch(ignore);
          })}
        >
          <CloseGlyph />
        </button>
      </div>
    </header>
  );
}
