import { describe, expect, it } from "vitest";
import type { CatalogGame } from "../src/api/records";
import { cssUrl } from "../src/format/cssUrl";
import { localDate, localDateTime } from "../src/format/dates";
import { formatBytes } from "../src/format/formatBytes";
import { releaseLabel } from "../src/format/releaseLabel";
import { saveFileLabel } from "../src/format/saveFileLabel";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [5_767_168, "5.5 MB"],
    [1_610_612_736, "1.5 GB"],
    [1_125_899_906_842_624, "1024.0 TB"],
  ])("%d bytes read %s", (size, text) => {
    expect(formatBytes(size)).toBe(text);
  });
});

describe("releaseLabel", () => {
  const game = {
    releases: [
      { release_id: "rel_1", version_label: "Chapter 1", total_stored_size: 1, published_at: null },
      { release_id: "rel_2", version_label: "", total_stored_size: 1, published_at: null },
      { release_id: "rel_1", version_label: "Duplicate", total_stored_size: 1, published_at: null },
    ],
  } as CatalogGame;

  it.each([
    ["rel_1", game, "Chapter 1"],
    ["rel_2", game, "rel_2"],
    ["rel_9", game, "rel_9"],
    ["rel_1", null, "rel_1"],
    ["", game, "None"],
    [null, null, "None"],
    [undefined, undefined, "None"],
  ])("%s gives %s", (id, g, text) => {
    expect(releaseLabel(id, g)).toBe(text);
  });
});

describe("saveFileLabel", () => {
  it.each([
    ["persistent", "Game Progress & Settings"],
    ["Persistent", "Persistent"],
    ["auto-3-LT1.save", "Auto Save 3"],
    ["AUTO-03-x.save", "Auto Save 03"],
    ["quick-1-LT1.save", "Quick Save 1"],
    ["2-7-LT1.save", "Page 2 · Slot 7"],
    ["auto-1.save", "auto-1"],
    ["notes.SAVE", "notes"],
    ["old.save.bak", "old.save.bak"],
  ])("%s reads %s", (name, text) => {
    expect(saveFileLabel(name)).toBe(text);
  });
});

describe("cssUrl", () => {
  it("keeps an address that tries to close the url() inside its string", () => {
    expect(cssUrl('https://x.test/a.png") , url("https://evil.test/b.png')).toBe(
      'url("https://x.test/a.png\\22 ) , url(\\22 https://evil.test/b.png")',
    );
    expect(cssUrl("https://x.test/a\\b\nc.png")).toBe('url("https://x.test/a\\5c b\\a c.png")');
  });
});

describe("dates", () => {
  it("show a dash for a missing time and an unreadable one as it came", () => {
    expect(localDate(null)).toBe("—");
    expect(localDateTime("")).toBe("—");
    expect(localDate("yesterday")).toBe("yesterday");
    expect(localDateTime("2026-05-01T12:00:00+00:00")).toBe(new Date(Date.UTC(2026, 4, 1, 12)).toLocaleString());
  });
});
