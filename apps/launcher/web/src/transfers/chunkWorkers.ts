import { oneDecimal } from "../format/decimal";

export const maxConcurrentChunks = 4;

export interface ChunkProgress {
  done: number;
  total: number;
  percent: number;
  /** Bytes moved so far in units of 1024 × 1024, with one decimal. */
  megabytes: string;
}

/**
 * Works off `hashes` with at most four workers that share one next index.
 * `transfer` moves one chunk and answers its byte length; `onChunk` hears of
 * every finished chunk. The first failure fails the whole run at once: no
 * worker takes another chunk and nothing more is reported, even by a chunk
 * that was already under way.
 */
export async function runChunkWorkers(
  hashes: readonly string[],
  transfer: (hash: string) => Promise<number>,
  onChunk: (progress: ChunkProgress) => void,
): Promise<number> {
  const total = hashes.length;
  let next = 0;
  let done = 0;
  let bytes = 0;
  let failed = false;

  const worker = async (): Promise<void> => {
    while (!failed && next < total) {
      const hash = hashes[next];
      next += 1;
      let size: number;
      try {
        size = await transfer(hash);
      } catch (error) {
        failed = true;
        throw error;
      }
      if (failed) return;
      done += 1;
      bytes += size;
      onChunk({
        done,
        total,
        percent: Math.round((done * 100) / total),
        megabytes: oneDecimal(bytes / (1024 * 1024)),
      });
    }
  };

  const workers = Math.min(maxConcurrentChunks, Math.max(1, total));
  await Promise.all(Array.from({ length: workers }, worker));
  return done;
}
