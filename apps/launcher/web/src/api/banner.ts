import { backendBaseUrl } from "../config/settings";
import { errorTextFrom } from "./backendRequest";
import { paths } from "./paths";

const imageTypes = new Set(["image/png", "image/jpeg", "image/webp"]);

/** The media type a banner is sent with: the file's own when it is one of ours, else by its name. */
export function bannerContentType(file: { name: string; type: string }): string {
  if (imageTypes.has(file.type)) return file.type;
  const name = file.name.toLowerCase();
  if (name.endsWith(".webp")) return "image/webp";
  if (name.endsWith(".jpg") || name.endsWith(".jpeg")) return "image/jpeg";
  return "image/png";
}

/** Uploads a title's banner image, its bytes unchanged. */
export async function uploadGameBanner(gameId: string, file: File, idToken: string): Promise<unknown> {
  const response = await fetch(backendBaseUrl + paths.gameBanner(gameId), {
    method: "PUT",
    headers: { "Content-Type": bannerContentType(file), Authorization: `Bearer ${idToken}` },
    // The bytes rather than the Blob itself: WebKitGTK mishandles Blob bodies.
    body: await file.arrayBuffer(),
  });
  const body: unknown = await response.json();
  if (!response.ok) {
    throw new Error(errorTextFrom(body, ["message", "error"]) ?? `Banner upload failed (${response.status})`);
  }
  return body;
}
