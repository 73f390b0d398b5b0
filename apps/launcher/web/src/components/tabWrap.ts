// In the desktop window the page is all there is: Tab past its last control
// would hand the focus to the window around the web view, which has nothing
// to give it to, so further presses of Tab do nothing until Shift+Tab brings
// the focus back. Tab on the last control goes to the first one instead, and
// Shift+Tab on the first to the last, as in a dialog of the desktop.

const candidates = "a[href], button, input, select, textarea, [tabindex]";

/** The controls that Tab visits, in document order: enabled, shown, not taken out of the order. */
export function tabbableControls(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(candidates)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !(element as HTMLButtonElement).disabled &&
      !(element instanceof HTMLInputElement && element.type === "hidden") &&
      element.getClientRects().length > 0 &&
      getComputedStyle(element).visibility !== "hidden",
  );
}

/** Keeps Tab and Shift+Tab within `doc`; answers the function that stops it. */
export function keepTabInPage(doc: Document): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return;
    const controls = tabbableControls(doc);
    if (controls.length === 0) return;
    const first = controls[0];
    const last = controls[controls.length - 1];
    const active = doc.activeElement;
    const to = event.shiftKey ? (active === first ? last : null) : active === last ? first : null;
    if (to === null) return;
    event.preventDefault();
    to.focus();
  };
  doc.addEventListener("keydown", onKeyDown);
  return () => doc.removeEventListener("keydown", onKeyDown);
}
