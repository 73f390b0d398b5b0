import { createRoot } from "react-dom/client";
import { LauncherApp } from "./app/LauncherApp";
import "./styles/quorvel.css";

const root = document.getElementById("root");
if (root === null) throw new Error("the page has no #root element");
createRoot(root).render(<LauncherApp />);
