// Answers that arrive late: a saves listing for a game no longer selected,
// a library load overtaken by a later one, and malformed answers.
import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installFetch, jsonResponse } from "./helpers/fakeBackend";
import { installFakeDesktop } from "./helpers/fakeDesktop";
import { notice, renderApp, settle, storedSession } from "./helpers/renderApp";

function gate<T>() {
  let open!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (open = resolve));
  return { promise, open };
}

const game = (game_id: string, title: string) => ({ game_id, title, creator_name: "Ann", developer_account_id: "a", releases: [] });
const me = { account: { account_id: "a", display_name: "Ann" } };
const save = (file_name: string) => ({ file_name, bytes: 1, modified_at: "2026-01-01T00:00:00+00:00" });

describe("overtaken answers", () => {
  it("drops a saves listing that arrives after another game was selected", async () => {
    storedSession();
    installFetch((req) => jsonResponse(200, req.path === "/v1/me" ? me : { games: [game("g_a", "Aster"), game("g_b", "Birch")] }));
    const slowA = gate<unknown>();
    let first = true;
    installFakeDesktop({
      quorvel_list_game_saves: (args) => {
        const id = (args as { gameId: string }).gameId;
        if (id === "g_a" && first) {
          first = false;
          return slowA.promise;
        }
        return [save(id === "g_a" ? "auto-1-a.save" : "quick-2-b.save")];
      },
    });
    await renderApp();
    fireEvent.click(screen.getByText("Birch"));
    await settle();
    expect(screen.getByText("Quick Save 2")).toBeTruthy();
    await act(async () => slowA.open([save("auto-9-stale.save")]));
    await settle();
    expect(screen.queryByText("Auto Save 9")).toBeNull();
    expect(screen.getByText("Quick Save 2")).toBeTruthy();
  });

  it("keeps the newer catalogue when an older load answers last", async () => {
    storedSession();
    const answers = [gate<Response>(), gate<Response>()];
    let loads = 0;
    installFetch((req) => {
      if (req.path === "/v1/me") return jsonResponse(200, me);
      return answers[loads++].promise;
    });
    await renderApp();
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    await act(async () => answers[1].open(jsonResponse(200, { games: [game("g_new", "Newer")] })));
    await settle();
    await act(async () => answers[0].open(jsonResponse(200, { games: [game("g_old", "Older")] })));
    await settle();
    expect(screen.getByText("Newer", { selector: ".edition-row-title" })).toBeTruthy();
    expect(screen.queryByText("Older")).toBeNull();
  });

  it("shows the empty sheet until the runtime overview answers, then the loading sheet, then the games", async () => {
    storedSession();
    const overview = gate<unknown>();
    const catalogue = gate<Response>();
    installFetch((req) => (req.path === "/v1/me" ? jsonResponse(200, me) : catalogue.promise));
    installFakeDesktop({ quorvel_runtime_overview: () => overview.promise });
    await renderApp();
    expect(screen.getByText("Open Creator Hub")).toBeTruthy();
    await act(async () => overview.open({ installed_games: [] }));
    await settle();
    expect(screen.getByText("Loading your library…")).toBeTruthy();
    await act(async () => catalogue.open(jsonResponse(200, { games: [game("g_a", "Aster")] })));
    await settle();
    expect(screen.getByText("Aster", { selector: ".edition-row-title" })).toBeTruthy();
  });

  it("turns a malformed catalogue into an error notice and keeps the page standing", async () => {
    storedSession();
    installFetch((req) => jsonResponse(200, req.path === "/v1/me" ? me : { games: [{ game_id: "g", title: "T", releases: [{ release_id: 7 }] }] }));
    await renderApp();
    expect(notice()?.textContent).toContain("The backend sent an answer that could not be read (answer.games[0].releases[0].release_id is not a text).");
    expect(screen.getByRole("heading", { name: "Library" })).toBeTruthy();
  });

  it("shows a failed runtime overview on the action that reloads, not at start-up", async () => {
    storedSession();
    installFetch((req) => jsonResponse(200, req.path === "/v1/me" ? me : { games: [game("g_a", "Aster")] }));
    let overviewFails = true;
    installFakeDesktop({
      quorvel_runtime_overview: () => (overviewFails ? Promise.reject("poisoned lock: another task failed inside") : { installed_games: [{ game_id: "g_a", active_release_id: "r2", previous_release_id: "r1" }] }),
      quorvel_rollback_game: () => ({ game_id: "g_a", active_release_id: "r1", previous_release_id: "r2" }),
    });
    await renderApp();
    // Start-up drops the failure: no notice, and no catalogue either.
    expect(notice()).toBeNull();
    overviewFails = false;
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    overviewFails = true;
    fireEvent.click(screen.getByRole("button", { name: "Restore r1" }));
    await settle();
    expect(notice()?.textContent).toContain("poisoned lock: another task failed inside");
  });
});
