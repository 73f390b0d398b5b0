import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { gameIdFromTitle } from "../src/app/publishActions";
import { releaseKey } from "../src/app/titleActions";
import type { CatalogGame, CatalogRelease } from "../src/api/records";
import { installFakeAudio } from "./helpers/fakeAudio";
import { installStandinBackend, seedTitle } from "./helpers/fakeBackend";
import { installFakeNative } from "./helpers/fakeNative";
import { button, notice, renderApp, settle, storedSession } from "./helpers/renderApp";

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const backendCalls = (requests: { method: string; path: string }[]) =>
  requests.filter((r) => !(r.method === "GET" && (r.path === "/v1/me" || r.path === "/v1/games"))).map((r) => `${r.method} ${r.path.replace(/[0-9a-f]{64}/, "<hash>")}`);

async function openCreatorHub() {
  await renderApp();
  fireEvent.click(button("Creator Hub"));
}

describe("gameIdFromTitle", () => {
  it.each([
    ["My Game!", "game_my_game"],
    ["Summer Days: Chapter 2", "game_summer_days_chapter_2"],
    ["Hello World Adventure Story Two", "game_hello_world_adventure_st"],
    ["abcdefghijklmnopqrstuvw xyz", "game_abcdefghijklmnopqrstuvw_"],
    ["!!!", "game_project"],
    ["   ", "game_project"],
    ["\u212Aelvin Ħouse", "game_kelvin_ouse"],
  ])("%j gives %s", (title, id) => {
    expect(gameIdFromTitle(title)).toBe(id);
  });
});

describe("publishing", () => {
  it("packages, registers, uploads banner and chunks, registers the release and selects the new title", async () => {
    const session = storedSession();
    const { backend, requests } = installStandinBackend();
    const native = installFakeNative();
    await openCreatorHub();
    type("Game Title", "  Starfall Diary ");
    type("Version", " 1.0 ");
    type("Short Description", " A diary among the stars. ");
    type("Exported Game Folder", "  /home/ann/builds/starfall  ");
    const banner = new File([new Uint8Array([1, 2, 3])], "Banner.WEBP", { type: "" });
    fireEvent.change(field("Title Card Banner (Optional · PNG, JPG, or WebP)"), { target: { files: [banner] } });

    const titles: string[] = [];
    const observer = new MutationObserver(() => {
      const t = document.querySelector(".progress-card-title")?.textContent;
      if (t && titles.at(-1) !== t) titles.push(t);
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    fireEvent.submit(button("Publish Release"));
    await settle(12);
    observer.disconnect();

    expect(notice()?.textContent).toContain("Published Starfall Diary (1.0)!");
    expect(titles).toEqual(["Packaging Starfall Diary", "Preparing Starfall Diary", "Uploading banner for Starfall Diary", "Uploading Starfall Diary", "Publishing Starfall Diary"]);
    const compile = native.calls.find((c) => c.cmd === "quorvel_compile_renpy_dir")!.args as Record<string, string>;
    expect(compile).toMatchObject({ inputDir: "/home/ann/builds/starfall", gameId: "game_starfall_diary", gameName: "Starfall Diary" });
    expect(compile.releaseId).toMatch(/^rel_\d{13}$/);
    expect(backendCalls(requests)).toEqual([
      "POST /v1/games",
      "PUT /v1/games/game_starfall_diary/banner",
      "POST /v1/builds/validate",
      "PUT /v1/chunks/<hash>",
      "PUT /v1/chunks/<hash>",
      "POST /v1/releases",
    ]);
    const registration = requests.find((r) => r.path === "/v1/games" && r.method === "POST")!;
    expect(registration.text).toBe('{"gameId":"game_starfall_diary","title":"Starfall Diary","tagline":"1.0","description":"A diary among the stars."}');
    expect(requests.find((r) => r.path.endsWith("/banner"))!.headers["content-type"]).toBe("image/webp");
    const validation = JSON.parse(requests.find((r) => r.path === "/v1/builds/validate")!.text);
    expect(Object.keys(validation)).toEqual(["game_id", "release_id", "platform", "entry_point", "total_stored_size", "file_count"]);
    expect(validation.total_stored_size).toBe(4096);
    const release = JSON.parse(requests.find((r) => r.path === "/v1/releases")!.text);
    expect(Object.keys(release.manifest)).toEqual(["chunks", "game_id", "game_name", "release_id"]);
    expect(release).not.toHaveProperty("signature_hex");
    expect(backend.state.games.get("game_starfall_diary")?.latest_release_id).toBe(compile.releaseId);

    // Version and banner are cleared, the rest kept; the new title is selected in the Library.
    expect(field("Version").value).toBe("");
    expect(field("Game Title").value).toBe("  Starfall Diary ");
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
    fireEvent.click(button(/Library/));
    expect(document.querySelector(".edition-row.active .edition-row-title")?.textContent).toBe("Starfall Diary");
    void session;
  });

  it("adds a release to a title the catalogue already lists without registering it again", async () => {
    const session = storedSession();
    const { backend, requests } = installStandinBackend();
    await seedTitle(backend, session.idToken, { gameId: "game_starfall_diary", title: "Starfall Diary" });
    installFakeNative();
    await openCreatorHub();
    type("Game Title", "STARFALL diary?");
    type("Version", "1.1");
    type("Exported Game Folder", "/b");
    fireEvent.submit(button("Publish Release"));
    await settle(12);
    expect(notice()?.textContent).toContain("Published STARFALL diary? (1.1)!");
    expect(backendCalls(requests)).not.toContain("POST /v1/games");
  });

  it("stops at a refused validation with its text, keeps the form and does not reload", async () => {
    storedSession();
    const { backend, requests } = installStandinBackend();
    installFakeNative();
    const audio = installFakeAudio();
    await openCreatorHub();
    type("Game Title", "Quota Buster");
    type("Version", "9");
    type("Exported Game Folder", "/b");
    backend.state.faults.push({ method: "POST", path: "/v1/builds/validate", status: 413, body: { reason: "This release would exceed your storage quota." }, times: 1 });
    const loadsBefore = requests.filter((r) => r.path === "/v1/games" && r.method === "GET").length;
    fireEvent.submit(button("Publish Release"));
    await settle(12);
    expect(notice()?.textContent).toContain("This release would exceed your storage quota.");
    expect(field("Version").value).toBe("9");
    expect(document.querySelector(".progress-card")).toBeNull();
    expect((button("Publish Release") as HTMLButtonElement).disabled).toBe(false);
    expect(requests.filter((r) => r.path === "/v1/games" && r.method === "GET").length).toBe(loadsBefore);
    expect(backendCalls(requests).some((c) => c.startsWith("PUT /v1/chunks"))).toBe(false);
    expect(audio.sounds()).toEqual(["navigate", "sparkle", "error"]);
  });

  it("in a plain browser offers no Browse… and fails before any backend request", async () => {
    storedSession();
    const { requests } = installStandinBackend();
    await openCreatorHub();
    expect(screen.queryByRole("button", { name: "Browse…" })).toBeNull();
    type("Game Title", "T");
    type("Version", "1");
    type("Exported Game Folder", "/b");
    const before = requests.length;
    fireEvent.submit(button("Publish Release"));
    await settle();
    expect(notice()?.textContent).toContain("Open the Quorvel desktop app to package and upload a local game folder on your computer.");
    expect(requests.length).toBe(before);
  });

  it("fills the folder from the picker, and leaves it alone when the dialog is cancelled", async () => {
    storedSession();
    installStandinBackend();
    const native = installFakeNative();
    const audio = installFakeAudio();
    await openCreatorHub();
    type("Exported Game Folder", "/typed");
    native.pickFolder(null);
    fireEvent.click(button("Browse…"));
    await settle();
    expect(field("Exported Game Folder").value).toBe("/typed");
    native.pickFolder("/home/ann/Starfall-1.0-pc");
    fireEvent.click(button("Browse…"));
    await settle();
    expect(field("Exported Game Folder").value).toBe("/home/ann/Starfall-1.0-pc");
    expect(audio.sounds()).toEqual(["navigate", "click", "click", "success"]);
  });
});

describe("managing titles", () => {
  async function withTitles(admin = false) {
    const owner = storedSession("ann@quorvel.test", "Ann Lee");
    const { backend, requests } = installStandinBackend({ admins: admin ? ["ann@quorvel.test"] : [] });
    await seedTitle(backend, owner.idToken, {
      gameId: "game_moon",
      title: "Moonlit Letters",
      description: "A quiet romance.",
      releases: [
        { release_id: "rel_1", version_label: "Chapter 1", chunks: ["a"] },
        { release_id: "rel_2", version_label: "Chapter 2", chunks: ["b"] },
      ],
    });
    await seedTitle(backend, owner.idToken, { gameId: "game_sun", title: "Sunny Side", releases: [{ release_id: "rel_s", version_label: "1.0", chunks: ["s"] }] });
    await seedTitle(backend, "dev:uid_bo_quorvel_test:bo@quorvel.test:Bo", { gameId: "game_other", title: "Someone Else's" });
    await openCreatorHub();
    return { backend, requests };
  }
  const card = (title: string) => screen.getByRole("heading", { name: title, level: 4 }).closest("article")!;

  it("lists the account's own titles with their release counts, or every title for an administrator", async () => {
    await withTitles();
    expect(screen.getAllByRole("heading", { level: 4 }).map((h) => h.textContent)).toEqual(["Moonlit Letters", "Sunny Side"]);
    expect(within(card("Moonlit Letters")).getByText("2 releases")).toBeTruthy();
    expect(within(card("Sunny Side")).getByText("1 release")).toBeTruthy();
    expect(within(card("Moonlit Letters")).getByText("Upload Banner")).toBeTruthy();
  });

  it("shows every title of the catalogue to an administrator", async () => {
    await withTitles(true);
    expect(screen.getAllByRole("heading", { level: 4 }).map((h) => h.textContent)).toEqual(["Moonlit Letters", "Sunny Side", "Someone Else's"]);
    expect(within(card("Someone Else's")).getByText("0 releases")).toBeTruthy();
    expect(within(card("Someone Else's")).queryByRole("table")).toBeNull();
  });

  it("moves the Live label with Set Live", async () => {
    await withTitles();
    const moon = card("Moonlit Letters");
    const rows = () => [...moon.querySelectorAll("tbody tr")];
    expect(rows()[1].textContent).toContain("Live");
    expect(within(rows()[1] as HTMLElement).queryByText("Set Live")).toBeNull();
    fireEvent.click(within(rows()[0] as HTMLElement).getByText("Set Live"));
    await settle();
    expect(notice()?.textContent).toContain("Set Chapter 1 as the live release.");
    expect(rows()[0].textContent).toContain("Live");
    expect(within(rows()[1] as HTMLElement).getByText("Set Live")).toBeTruthy();
  });

  it("keys release rows so that ids containing colons cannot collide", () => {
    const g = (game_id: string) => ({ game_id }) as CatalogGame;
    const r = (release_id: string) => ({ release_id }) as CatalogRelease;
    expect(releaseKey(g("a:b"), r("c"))).not.toBe(releaseKey(g("a"), r("b:c")));
  });

  it("deletes a release only on a second press of the same button", async () => {
    const { requests } = await withTitles();
    const moon = card("Moonlit Letters");
    const deleteButtons = () => within(moon).getAllByRole("button", { name: /^(Delete|Confirm\?)$/ });
    fireEvent.click(deleteButtons()[0]);
    expect(deleteButtons().map((b) => b.textContent)).toEqual(["Confirm?", "Delete"]);
    fireEvent.click(deleteButtons()[1]);
    expect(deleteButtons().map((b) => b.textContent)).toEqual(["Delete", "Confirm?"]);
    expect(requests.some((r) => r.method === "DELETE")).toBe(false);
    fireEvent.click(deleteButtons()[1]);
    await settle();
    expect(notice()?.textContent).toContain("Deleted release Chapter 2 from Moonlit Letters.");
    expect(requests.filter((r) => r.method === "DELETE").map((r) => r.path)).toEqual(["/v1/games/game_moon/releases/rel_2"]);
    expect(within(moon).getByText("1 release")).toBeTruthy();
  });

  it("saves details: an emptied title keeps the catalogue's, a description is sent as typed", async () => {
    const { requests } = await withTitles();
    const moon = card("Moonlit Letters");
    const [titleInput, descInput] = within(moon).getAllByRole("textbox") as HTMLInputElement[];
    fireEvent.change(titleInput, { target: { value: "   " } });
    fireEvent.change(descInput, { target: { value: "  Letters under moonlight.  " } });
    fireEvent.click(within(moon).getByText("Save Details"));
    await settle();
    expect(requests.find((r) => r.method === "PATCH")?.text).toBe('{"title":"Moonlit Letters","description":"  Letters under moonlight.  "}');
    expect(notice()?.textContent).toContain("Saved details for Moonlit Letters.");
    expect(titleInput.value).toBe("   ");
  });

  it("sends no description for an untouched title that has none", async () => {
    const { requests } = await withTitles();
    fireEvent.click(within(card("Sunny Side")).getByText("Save Details"));
    await settle();
    expect(requests.find((r) => r.method === "PATCH")?.text).toBe('{"title":"Sunny Side","description":""}');
  });

  it("deletes the selected title and lets the Library select the first game again", async () => {
    await withTitles();
    fireEvent.click(button(/Library/));
    fireEvent.click(screen.getByText("Sunny Side", { selector: ".edition-row-title" }));
    fireEvent.click(button("Creator Hub"));
    const deleteTitle = () => within(card("Sunny Side")).getByRole("button", { name: /Delete Title|Confirm Delete\?/ });
    fireEvent.click(deleteTitle());
    expect(deleteTitle().textContent).toBe("Confirm Delete?");
    fireEvent.click(deleteTitle());
    await settle();
    expect(notice()?.textContent).toContain("Deleted Sunny Side and freed its storage.");
    fireEvent.click(button(/Library/));
    expect(document.querySelector(".edition-row.active .edition-row-title")?.textContent).toBe("Moonlit Letters");
  });

  it("uploads the same banner file twice when it is chosen twice, and then offers Change Banner", async () => {
    const { requests } = await withTitles();
    const input = card("Moonlit Letters").querySelector('input[type="file"]') as HTMLInputElement;
    const file = new File([new Uint8Array([137, 80])], "cover.png", { type: "image/png" });
    for (let i = 0; i < 2; i++) {
      await act(async () => void fireEvent.change(input, { target: { files: [file] } }));
      await settle();
    }
    expect(requests.filter((r) => r.path === "/v1/games/game_moon/banner")).toHaveLength(2);
    expect(notice()?.textContent).toContain("Updated banner for Moonlit Letters!");
    expect(within(card("Moonlit Letters")).getByText("Change Banner")).toBeTruthy();
    const preview = card("Moonlit Letters").querySelector(".managed-banner-preview") as HTMLElement;
    expect(preview.style.backgroundImage).toContain("/v1/banners/game_moon?v=2");
  });
});
