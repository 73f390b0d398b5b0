// A stand-in for the sign-in service's loader script (the "gapi" loader with
// its iframes module), which lives on the internet: the page's sign-in client
// loads it to open the service's helper frame, and the emulator's helper
// frame loads it to talk back. Both sides of that channel, over postMessage:
//   page:  gapi.iframes.getContext().open({ where, url, attributes }, ready)
//          gives a frame handle (restyle, ping, register, send);
//   frame: gapi.iframes.getContext().getParentIframe() gives the handle of
//          the page (register, send).
// A message sent to a name answers with the list of what the other side's
// handlers for that name returned. ping answers once the frame's stand-in
// has started, or at once where window.__gapiStandinPingAtOnce is set (a
// frame that cannot load here, the service's own).
(() => {
  if (window.gapi && window.gapi.iframes) return;
  const tag = "quorvel-gapi-standin";
  let nextId = 1;

  function channel(target, targetOrigin) {
    const handlers = new Map();
    const waiting = new Map();
    window.addEventListener("message", (event) => {
      const m = event.data;
      if (!m || m.tag !== tag || event.source !== target()) return;
      if (m.kind === "reply") {
        const answer = waiting.get(m.id);
        waiting.delete(m.id);
        if (answer) answer(m.results);
        return;
      }
      if (m.kind !== "send") return;
      const results = (handlers.get(m.name) || []).map((handler) => handler(m.data));
      event.source.postMessage({ tag, kind: "reply", id: m.id, results }, "*");
    });
    return {
      register(name, handler) {
        if (!handlers.has(name)) handlers.set(name, []);
        handlers.get(name).push(handler);
      },
      send(name, data, callback) {
        const id = nextId++;
        return new Promise((resolve) => {
          waiting.set(id, (results) => {
            if (callback) callback(results);
            resolve(results);
          });
          const send = () => target().postMessage({ tag, kind: "send", id, name, data }, targetOrigin);
          if (target()) send();
        });
      },
    };
  }

  const context = {
    // The page's side: opens the helper frame.
    open(options, ready) {
      const frame = document.createElement("iframe");
      for (const [key, value] of Object.entries(options.attributes || {})) {
        if (key === "style") Object.assign(frame.style, value);
        else frame.setAttribute(key, value);
      }
      frame.src = options.url;
      const started = new Promise((resolve) => {
        window.addEventListener("message", (event) => {
          if (event.source === frame.contentWindow && event.data && event.data.tag === tag && event.data.kind === "started") resolve();
        });
      });
      const link = channel(() => frame.contentWindow, "*");
      (options.where || document.body).appendChild(frame);
      const handle = {
        restyle: () => Promise.resolve(),
        ping: (callback) => (window.__gapiStandinPingAtOnce ? Promise.resolve() : started).then(() => callback && callback()),
        register: link.register,
        send: link.send,
      };
      return ready ? ready(handle) : handle;
    },
    // The frame's side: the page that opened it.
    getParentIframe() {
      return channel(() => window.parent, "*");
    },
  };

  window.gapi = {
    load(_modules, options) {
      const callback = typeof options === "function" ? options : options && options.callback;
      setTimeout(() => callback && callback(), 0);
    },
    iframes: { Iframe: function Iframe() {}, CROSS_ORIGIN_IFRAMES_FILTER: () => true, getContext: () => context },
  };
  if (window.parent !== window) window.parent.postMessage({ tag, kind: "started" }, "*");

  // The loader's own start call: "?onload=<name>" on its address, or gapi_onload.
  const script = document.currentScript;
  const onload = script ? new URL(script.src, location.href).searchParams.get("onload") : null;
  setTimeout(() => {
    if (onload && typeof window[onload] === "function") window[onload]();
    else if (typeof window.gapi_onload === "function") window.gapi_onload();
  }, 0);
})();
