// The two chunk requests. Neither reads a body as JSON: a download answers
// raw bytes, an upload's answer is never read.
import { backendBaseUrl } from "../config/settings";
import { paths } from "./paths";

export async function downloadChunk(hash: string, gameId: string, idToken: string): Promise<Uint8Array> {
  const response = await fetch(backendBaseUrl + paths.chunkDownload(hash, gameId), {
    headers: { Authorization: `Bearer ${idToken}` },
  });
  if (!response.ok) throw new Error(`Failed downloading game data (${response.status}).`);
  return new Uint8Array(await response.arrayBuffer());
}

export async function uploadChunk(hash: string, bytes: Uint8Array, idToken: string): Promise<void> {
  const response = await fetch(backendBaseUrl + paths.chunkUpload(hash), {
    method: "PUT",
    headers: { "Content-Type": "application/octet-stream", Authorization: `Bearer ${idToken}` },
    body: bytes as Uint8Array<ArrayBuffer>,
  });
  if (!response.ok) throw new Error(`Upload failed (${response.status}).`);
}
