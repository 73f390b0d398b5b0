import { useEffect, useRef, type MouseEvent, type RefObject } from "react";

/**
 * Keeps the keyboard focus on the detail pane's actions across an action
 * started from one of them with the focus on it. The action's button is
 * disabled while it runs, or goes (the update button once the update is
 * done), and a browser may then leave the focus nowhere, on the document's
 * body. Once the action has ended and nothing else has taken the focus
 * meanwhile, it goes to the pane's first enabled action: Play after an
 * install, an update or a restore, and again after a play session; the same
 * button after a failure.
 *
 * `settled` is true while no action runs and the row's buttons are not held
 * disabled for a game that is running. Answers the row's ref and `start`,
 * which makes an action button's click handler from its action.
 */
export function useActionFocus(settled: boolean): {
  row: RefObject<HTMLDivElement | null>;
  start: (action: () => Promise<void>) => (event: MouseEvent<HTMLButtonElement>) => void;
} {
  const row = useRef<HTMLDivElement>(null);
  const keep = useRef(false);

  useEffect(() => {
    if (!keep.current || !settled) return;
    keep.current = false;
    const active = document.activeElement;
    const lost = active === null || active === document.body || !active.isConnected || (active as HTMLButtonElement).disabled === true;
    if (lost) row.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
  });

  const start = (action: () => Promise<void>) => (event: MouseEvent<HTMLButtonElement>) => {
    keep.current = event.currentTarget === document.activeElement;
    void action();
  };
  return { row, start };
}
