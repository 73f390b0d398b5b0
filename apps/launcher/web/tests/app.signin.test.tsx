import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { authErrorText } from "../src/app/authActions";
import { authSessionKey } from "../src/auth/session";
import { installFakeAudio } from "./helpers/fakeAudio";
import { installStandinBackend } from "./helpers/fakeBackend";
import { button, notice, renderApp, settle } from "./helpers/renderApp";

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe("authErrorText", () => {
  it.each([
    ["Firebase: Error (auth/invalid-credential).", "Incorrect email or password."],
    ["Firebase: Error (auth/wrong-password).", "Incorrect email or password."],
    ["Firebase: Error (auth/user-not-found).", "Incorrect email or password."],
    ["Firebase: Error (auth/email-already-in-use).", "An account with this email already exists. Try signing in instead."],
    ["Firebase: Password should be at least 6 characters (auth/weak-password).", "Password must be at least 6 characters."],
    ["Firebase: Error (auth/popup-closed-by-user).", "Google sign-in was closed before finishing."],
    ["Firebase: Error (auth/popup-blocked).", "Firebase: Error (auth/popup-blocked)."],
  ])("%s reads %s", (message, text) => {
    expect(authErrorText(new Error(message))).toBe(text);
  });

  it("reads a plain text failure too", () => {
    expect(authErrorText("auth/wrong-password")).toBe("Incorrect email or password.");
  });
});

describe("sign-in card", () => {
  it("signs in locally with a success sound, no notice, and shows the shell", async () => {
    installStandinBackend();
    const audio = installFakeAudio();
    await renderApp();
    fireEvent.change(field("Email"), { target: { value: " Reader@Quorvel.test " } });
    fireEvent.change(field("Password"), { target: { value: "anything" } });
    fireEvent.submit(button("Sign In"));
    await settle();
    expect(screen.getByRole("heading", { name: "Library" })).toBeTruthy();
    expect(notice()).toBeNull();
    expect(audio.sounds().slice(0, 2)).toEqual(["sparkle", "success"]);
    expect(screen.getAllByText("reader@quorvel.test").length).toBeGreaterThan(0);
    expect(JSON.parse(window.localStorage.getItem(authSessionKey)!).mode).toBe("local_dev");
  });

  it("keeps the e-mail but not the password once a session begins, and after Sign Out", async () => {
    installStandinBackend();
    await renderApp();
    fireEvent.change(field("Email"), { target: { value: "ann@quorvel.test" } });
    fireEvent.change(field("Password"), { target: { value: "pw-123456" } });
    fireEvent.submit(button("Sign In"));
    await settle();
    fireEvent.click(button("Sign Out"));
    await settle();
    expect(field("Email").value).toBe("ann@quorvel.test");
    expect(field("Password").value).toBe("");
  });

  it("switches modes keeping the typed values, clears the notice and shows Name only when creating an account", async () => {
    await renderApp();
    expect(screen.queryByLabelText("Name")).toBeNull();
    expect(field("Password").autocomplete).toBe("current-password");
    fireEvent.change(field("Email"), { target: { value: "ann@quorvel.test" } });
    fireEvent.change(field("Password"), { target: { value: "pw-123456" } });
    vi.spyOn(Storage.prototype, "setItem").mockImplementationOnce(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    fireEvent.submit(button("Sign In"));
    await settle();
    expect(notice()?.textContent).toBe("The quota has been exceeded.");
    expect(notice()?.getAttribute("role")).toBeNull();

    fireEvent.click(button("Create Account"));
    expect(notice()).toBeNull();
    expect(screen.getByRole("heading", { name: "Join Quorvel" })).toBeTruthy();
    expect(field("Name")).toBeTruthy();
    expect(field("Email").value).toBe("ann@quorvel.test");
    expect(field("Password").value).toBe("pw-123456");
    expect(field("Password").autocomplete).toBe("new-password");
    expect(screen.getByText("Already have an account?")).toBeTruthy();
  });

  it("keeps the mode switch usable while the main buttons are disabled", async () => {
    await renderApp();
    fireEvent.change(field("Email"), { target: { value: "a@b.c" } });
    fireEvent.change(field("Password"), { target: { value: "x" } });
    // The submit handler sets busy before its first await.
    fireEvent.submit(button("Sign In"));
    expect((button("Sign In") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Continue with Google") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Create Account") as HTMLButtonElement).disabled).toBe(false);
    await settle();
  });

  it("continues with Google as the demo account in local development", async () => {
    installStandinBackend();
    await renderApp();
    fireEvent.click(button("Continue with Google"));
    await settle();
    expect(screen.getAllByText("Mira Ellison").length).toBeGreaterThan(0);
    fireEvent.click(button("Account"));
    expect(screen.getByText("demo@quorvel.app", { selector: ".spec-value" })).toBeTruthy();
  });
});
