// The network as a captive portal or a proxy that holds connections makes
// it, for the one host named: the launcher is told (https_proxy) to reach the
// internet's https hosts through this proxy on a loopback port, which takes
// a connection to `stalledHost` and never answers it, and refuses every
// other one at once (as no network would).
import { createServer } from "node:net";

/** Starts the proxy on a free loopback port: { address, asked, close }. */
export async function startStalledProxy(stalledHost) {
  const asked = [];
  const held = new Set();
  const server = createServer((socket) => {
    held.add(socket);
    socket.on("close", () => held.delete(socket));
    socket.on("error", () => undefined);
    let head = "";
    socket.on("data", function first(part) {
      head += part.toString("latin1");
      if (!head.includes("\r\n")) return;
      socket.off("data", first);
      const [method, target] = head.split(" ");
      asked.push(`${method} ${target}`);
      if (method === "CONNECT" && target === `${stalledHost}:443`) return; // taken, never answered
      socket.end("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return {
    address: `http://127.0.0.1:${server.address().port}`,
    asked,
    close: () =>
      new Promise((resolve) => {
        for (const socket of held) socket.destroy();
        server.close(resolve);
      }),
  };
}
