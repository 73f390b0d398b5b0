/** The content of the progress card. */
export interface ProgressState {
  title: string;
  detail: string;
  /** 0 to 100, or null when the extent is unknown. */
  percent: number | null;
  /** Parts done and parts overall, reported by the chunk transfers; never shown. */
  current?: number;
  total?: number;
}

export type ProgressCallback = (progress: ProgressState) => void;
