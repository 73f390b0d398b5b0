// The display fonts come from the web-font service. Its stylesheet is
// attached only once the document has loaded, and as a stylesheet for print
// until it has arrived: a service that stalls then delays neither the first
// paint, nor the page's script, nor the document's load (which the window
// layer waits for before it delivers events). Text shows in the fallback
// fonts until the web fonts arrive, and stays so when they never do.

/** The service's stylesheet: Fredoka 500, 600, 700 and Nunito 500, 700, 800, shown with font-display swap. */
export function webFontsStylesheetUrl(cssOrigin: string): string {
  return `${cssOrigin}/css2?family=Fredoka:wght@500;600;700&family=Nunito:wght@500;700;800&display=swap`;
}

/** Attaches the stylesheet at `href` once `doc` has loaded; it applies from the moment it has arrived. */
export function attachWebFonts(doc: Document, href: string): void {
  const attach = () => {
    const link = doc.createElement("link");
    link.rel = "stylesheet";
    link.href = href;
    link.media = "print";
    link.addEventListener("load", () => void (link.media = "all"), { once: true });
    doc.head.appendChild(link);
  };
  if (doc.readyState === "complete") attach();
  else doc.defaultView?.addEventListener("load", attach, { once: true });
}
