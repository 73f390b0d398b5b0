import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installStandinBackend, seedTitle } from "./helpers/fakeBackend";
import { button, renderApp, settle, storedSession } from "./helpers/renderApp";
import { TestEnded } from "./helpers/testScope";

async function libraryWithOneTitle() {
  const session = storedSession();
  const { backend } = installStandinBackend();
  await seedTitle(backend, session.idToken, { gameId: "game_moon", title: "Moonlit Letters" });
  await renderApp();
}

// The two tests run in this order: the first leaves its steps running past
// its end, as a test that timed out does.
describe("a test that has ended", () => {
  let leftRunning: Promise<unknown> = Promise.resolve();

  it("leaves a loop of steps on its page running", async () => {
    await libraryWithOneTitle();
    leftRunning = (async () => {
      for (;;) {
        await settle(1);
        fireEvent.click(button("Creator Hub"));
      }
    })().catch((error: unknown) => error);
  });

  it("has its steps stopped before the next test's page renders, which then works as usual", async () => {
    expect(await leftRunning).toBeInstanceOf(TestEnded);
    await libraryWithOneTitle();
    expect(screen.getByRole("heading", { name: "Library", level: 1 })).toBeTruthy();
    fireEvent.click(button("Creator Hub"));
    await settle();
    expect(screen.getByRole("heading", { name: "Creator Hub", level: 1 })).toBeTruthy();
  });
});
