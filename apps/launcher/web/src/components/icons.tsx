// Inline vector glyphs, drawn in the current text colour and hidden from
// assistive technology.
import type { ReactNode } from "react";

export function SparkleIcon({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path
        fill="currentColor"
        d="M12 1.5C12.7 7.2 16.8 11.3 22.5 12C16.8 12.7 12.7 16.8 12 22.5C11.3 16.8 7.2 12.7 1.5 12C7.2 11.3 11.3 7.2 12 1.5Z"
      />
    </svg>
  );
}

function WindowGlyph({ children }: { children: ReactNode }) {
  return (
    <svg width={11} height={11} viewBox="0 0 12 12" aria-hidden="true" focusable="false">
      {children}
    </svg>
  );
}

export const MinimizeGlyph = () => (
  <WindowGlyph>
    <rect x={1.5} y={5.5} width={9} height={1.8} rx={0.9} fill="currentColor" />
  </WindowGlyph>
);

export const MaximizeGlyph = () => (
  <WindowGlyph>
    <rect x={1.8} y={1.8} width={8.4} height={8.4} rx={1.6} fill="none" stroke="currentColor" strokeWidth={1.6} />
  </WindowGlyph>
);

export const RestoreGlyph = () => (
  <WindowGlyph>
    <path
      d="M3.5 1.8h6.2a.9.9 0 0 1 .9.9v6.2M2.3 3.7h6a.9.9 0 0 1 .9.9v5a.9.9 0 0 1-.9.9h-6a.9.9 0 0 1-.9-.9v-5a.9.9 0 0 1 .9-.9Z"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
    />
  </WindowGlyph>
);

export const CloseGlyph = () => (
  <WindowGlyph>
    <path d="M2.4 2.4L9.6 9.6M9.6 2.4L2.4 9.6" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" />
  </WindowGlyph>
);
