import { act, fireEvent, render, screen } from "@testing-library/react";
import { LauncherApp } from "../../src/app/LauncherApp";
import { localDevSession } from "../../src/auth/localDev";
import { storeAuthSession, type AuthSession } from "../../src/auth/session";
import { stepper } from "./testScope";

/** A stored local-development session, as the page finds it at start. */
export function storedSession(email = "ann@quorvel.test", name = "Ann Lee"): AuthSession {
  const session = localDevSession(email, name);
  storeAuthSession(session);
  return session;
}

/**
 * Lets every pending promise and the renders they cause settle. Once the test
 * that called it has ended (timed out), it stops with `TestEnded` rather
 * than act on the next test's page.
 */
export async function settle(rounds = 5): Promise<void> {
  const step = stepper();
  for (let i = 0; i < rounds; i++) {
    await step(() =>
      act(async () => {
        await new Promise((r) => setTimeout(r, 0));
      }),
    );
  }
}

export async function renderApp() {
  const view = render(<LauncherApp />);
  await settle();
  return view;
}

export const byText = (text: string | RegExp) => screen.getByText(text);
export const button = (name: string | RegExp) => screen.getByRole("button", { name });
export const notice = () => document.querySelector(".notice-bar");

/** Signs out from the shell, then in again on the card with local-development credentials. */
export async function signOutAndIn(email = "ann@quorvel.test") {
  fireEvent.click(button("Sign Out"));
  await settle();
  fireEvent.change(screen.getByLabelText("Email"), { target: { value: email } });
  fireEvent.change(screen.getByLabelText("Password"), { target: { value: "secret-pass" } });
  fireEvent.submit(button("Sign In"));
  await settle();
}
