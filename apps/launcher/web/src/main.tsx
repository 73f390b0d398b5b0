import { createRoot } from "react-dom/client";
import { LauncherApp } from "./app/LauncherApp";
import { webFontsStylesheet } from "./config/settings";
import "./styles/quorvel.css";
import { attachWebFonts } from "./webFonts";

const root = document.getElementById("root");
if (root === null) throw new Error("the page has no #root element");
createRoot(root).render(<LauncherApp />);
attachWebFonts(document, webFontsStylesheet);
