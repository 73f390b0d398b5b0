// Readers for JSON values that come from outside the page (the backend, the
// native side, local storage). Each one checks the type of exactly the field
// it reads and throws a ShapeError naming the field, so a malformed answer
// turns into a clear message instead of a crash deep inside a render.

export type JsonObject = Record<string, unknown>;

export class ShapeError extends Error {
  constructor(path: string, expected: string) {
    super(`${path} is not ${expected}`);
    this.name = "ShapeError";
  }
}

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function expectObject(value: unknown, path: string): JsonObject {
  if (!isObject(value)) throw new ShapeError(path, "an object");
  return value;
}

export function readText(obj: JsonObject, key: string, path: string): string {
  const value = obj[key];
  if (typeof value !== "string") throw new ShapeError(`${path}.${key}`, "a text");
  return value;
}

/** A text that may be absent or null; both read as `fallback`. */
export function readOptionalText<T extends string | null | undefined>(obj: JsonObject, key: string, path: string, fallback: T): string | T {
  const value = obj[key];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "string") throw new ShapeError(`${path}.${key}`, "a text");
  return value;
}

export function readNumber(obj: JsonObject, key: string, path: string): number {
  const value = obj[key];
  if (typeof value !== "number" || !Number.isFinite(value)) throw new ShapeError(`${path}.${key}`, "a number");
  return value;
}

/** A number that may be absent or null; both read as `fallback`. */
export function readOptionalNumber<T extends number | null>(obj: JsonObject, key: string, path: string, fallback: T): number | T {
  const value = obj[key];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "number" || !Number.isFinite(value)) throw new ShapeError(`${path}.${key}`, "a number");
  return value;
}

export function readBoolean(obj: JsonObject, key: string, path: string): boolean {
  const value = obj[key];
  if (typeof value !== "boolean") throw new ShapeError(`${path}.${key}`, "true or false");
  return value;
}

export function readList<T>(obj: JsonObject, key: string, path: string, item: (value: unknown, path: string) => T): T[] {
  const value = obj[key];
  if (!Array.isArray(value)) throw new ShapeError(`${path}.${key}`, "a list");
  return value.map((entry, i) => item(entry, `${path}.${key}[${i}]`));
}

/**
 * Runs `parse` over an answer and rewords a ShapeError as a message for the
 * user that names the answer's source; other failures pass unchanged.
 */
export function parseAnswer<T>(source: string, value: unknown, parse: (value: unknown) => T): T {
  try {
    return parse(value);
  } catch (error) {
    if (error instanceof ShapeError) {
      throw new Error(`${source} sent an answer that could not be read (${error.message}).`);
    }
    throw error;
  }
}
