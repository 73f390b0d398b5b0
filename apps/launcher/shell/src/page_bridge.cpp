/*
 * Produces the text that ties the page to the shell. The script defines window.__QUORVEL_IPC__:
 * its invoke posts a command to the endpoint, its listen registers a handler through the event
 * commands, and the scripts built by EventHub call its dispatch to deliver an event. bridge_script
 * fills in the window label, page_document gives the HTML a base address, and js_string_literal
 * quotes text both for the label here and for the event scripts.
 */
#include "quorvel/shell/page_bridge.hpp"

#include <fmt/format.h>

namespace quorvel::shell {
namespace {

// Injected at document start in the top frame of the window "main". The
// engine's allow-list of addresses for it ignores ports, so the script itself
// makes sure that it runs in a document of the page's origin. The shell
// answers its calls at app://localhost/ipc/<command>.
constexpr std::string_view kBridgeScript = R"js((() => {
  "use strict";
  if (location.origin !== "http://localhost" || window.__QUORVEL_IPC__) return;
  const windowLabel = __WINDOW_LABEL__;
  const endpoint = "app://localhost/ipc/";
  const callbacks = new Map();  // event id -> the page's handler
  const early = new Map();      // event id -> events that came before its listen answered
  let listensInFlight = 0;
  let nextHandlerId = 1;

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  // Bodies sent to the endpoint are text or bytes, never a Blob (nor a File,
  // nor a FormData that holds one): the window layer cannot read a Blob body
  // (asking the engine for it would end the program), so this document's
  // requests that carry one are refused before they are sent. A Request
  // object hides its body's kind: one with a body is refused the same way.
  const engineFetch = window.fetch.bind(window);
  const toEndpoint = (address) => {
    try {
      return new URL(String(address), location.href).href.startsWith(endpoint);
    } catch {
      return false;
    }
  };
  const holdsBlob = (body) =>
    body instanceof Blob || (body instanceof FormData && Array.from(body.values()).some((value) => value instanceof Blob));
  const unreadable = () => new TypeError(`${endpoint} takes text or bytes (an ArrayBuffer or a typed array), not a Blob, a File or a FormData that holds one`);
  window.fetch = function fetch(input, init) {
    const request = input instanceof Request;
    if (toEndpoint(request ? input.url : input)) {
      const body = init && "body" in init ? init.body : undefined;
      if (holdsBlob(body) || (request && input.body !== null && body === undefined)) return Promise.reject(unreadable());
    }
    return engineFetch(input, init);
  };
  const xhrAddresses = new WeakMap();
  const { open: xhrOpen, send: xhrSend } = XMLHttpRequest.prototype;
  XMLHttpRequest.prototype.open = function open(method, address, ...rest) {
    xhrAddresses.set(this, address);
    return xhrOpen.call(this, method, address, ...rest);
  };
  XMLHttpRequest.prototype.send = function send(body) {
    if (holdsBlob(body) && toEndpoint(xhrAddresses.get(this))) throw unreadable();
    return xhrSend.call(this, body);
  };

  async function invoke(cmd, args, options) {
    const headers = new Headers((options && options.headers) || {});
    let body;
    if (isBytes(args)) {
      // An ArrayBuffer or typed array, never a Blob (see above).
      headers.set("Content-Type", "application/octet-stream");
      body = args;
    } else {
      headers.set("Content-Type", "application/json");
      body = JSON.stringify(args === undefined || args === null ? {} : args);
    }
    headers.set("X-Quorvel-Window", windowLabel);
    let response;
    try {
      response = await engineFetch(endpoint + encodeURIComponent(cmd), { method: "POST", headers, body });
    } catch (error) {
      throw `IPC call ${cmd} failed: ${(error && error.message) || error}`;
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/octet-stream")) return await response.arrayBuffer();
    return JSON.parse(await response.text());
  }

  function deliver(handler, message) {
    try {
      handler(message);
    } catch (error) {
      console.error(error);
    }
  }

  async function listen(event, handler) {
    listensInFlight += 1;
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event, handler: nextHandlerId++ });
    } finally {
      listensInFlight -= 1;
    }
    callbacks.set(eventId, handler);
    const waiting = early.get(eventId) || [];
    early.delete(eventId);
    if (listensInFlight === 0) early.clear();
    for (const message of waiting) deliver(handler, message);
    return async () => {
      if (!callbacks.delete(eventId)) return;
      await invoke("plugin:event|unlisten", { event, eventId });
    };
  }

  function dispatch(event, id, payload) {
    const message = { event, id, payload };
    const handler = callbacks.get(id);
    if (handler) {
      deliver(handler, message);
    } else if (listensInFlight > 0) {
      if (!early.has(id)) early.set(id, []);
      early.get(id).push(message);
    }
  }

  Object.defineProperty(window, "__QUORVEL_IPC__", {
    value: Object.freeze({ windowLabel, invoke, listen, dispatch }),
    writable: false,
    configurable: false,
  });

  // Elements that carry data-quorvel-drag-region move the window when dragged
  // and maximise or restore it on a double click. The move starts only once
  // the pointer has moved a few pixels with the button held: a window manager
  // takes the pointer over as soon as a move starts, and would swallow the
  // second click of a double click.
  const dragThreshold = 4;
  let press = null;  // where an armed press was, until it moves, ends or the window loses the focus
  const disarm = () => {
    press = null;
  };
  document.addEventListener("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute("data-quorvel-drag-region")) return;
    if (event.detail === 2) {
      disarm();
      invoke("plugin:window|internal_toggle_maximize", { label: windowLabel }).catch(() => {});
    } else {
      press = { x: event.clientX, y: event.clientY };
    }
  }, true);
  window.addEventListener("mousemove", (event) => {
    if (press === null) return;
    if ((event.buttons & 1) === 0) return disarm();
    if (Math.abs(event.clientX - press.x) < dragThreshold && Math.abs(event.clientY - press.y) < dragThreshold) return;
    disarm();
    invoke("plugin:window|start_dragging", { label: windowLabel }).catch(() => {});
  }, true);
  window.addEventListener("mouseup", disarm, true);
  window.addEventListener("blur", disarm);

  // Something dropped on the window opens nothing: left to the engine, a drop
  // that no element takes would replace the page with the dropped file or
  // address. File inputs still take the files dropped on them.
  const takesDrop = (event) => event.target instanceof HTMLInputElement && event.target.type === "file";
  for (const type of ["dragover", "drop"]) {
    window.addEventListener(type, (event) => {
      if (event.defaultPrevented || takesDrop(event)) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = "none";
    });
  }
})();
)js";

}  // namespace

// Returns the literal with its surrounding quotes, so callers insert it bare: a"b becomes "a\"b",
// six characters. The text is expected to be UTF-8; nothing here checks it, and EventHub::emit
// does so for event names before they get this far.
std::string js_string_literal(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // As a signed char, bytes from 0x80 up would be negative and fall under the test for
        // control characters below.
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<': out += "\\u003c"; break;  // never "</script>" where the text is embedded in a document
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{:04x}", c);
                } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
                    // U+2028 and U+2029 ended string literals before ES2019.
                    out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
                    // Together with the loop's increment this passes all three bytes of the
                    // separator; without it the last two would be copied after the escape.
                    i += 2;
                } else {
                    // Multi-byte characters pass through one byte at a time and come out
                    // unchanged. The euro sign, e2 82 ac, starts like the separators but ends up
                    // here.
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += '"';
    return out;
}

std::string page_document(std::string_view html) {
    constexpr std::string_view kBase = R"(<base href="app://localhost/">)";
    // Folds just the characters of the HTML, so the names given to tag_end must be in lower case
    // already.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The end of the first tag that opens with `name` (case-insensitively) and
    // ends its name there, or npos.
    auto tag_end = [&](std::string_view name) -> std::size_t {
        // Looks at each '<' in turn and goes on from the character after it when the name does not
        // fit. This is a plain text search, not an HTML parser.
        for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
            std::size_t i = 0;
            while (i < name.size() && at + 1 + i < html.size() && lower(html[at + 1 + i]) == name[i]) ++i;
            // The first half means that the name did not match; the second that the text ended
            // right after it, which leaves no character to end the name.
            if (i < name.size() || at + 1 + i >= html.size()) continue;
            char next = html[at + 1 + i];
            // The name has to end here, or "<header>" would be taken for the head because it
            // begins with the same four letters.
            if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '/') continue;
            // The position after the bracket is where the base element goes, behind any attributes
            // of the tag. A tag that is not closed counts as not found.
            std::size_t close = html.find('>', at);
            return close == std::string_view::npos ? std::string_view::npos : close + 1;
        }
        return std::string_view::npos;
    };
    // First in the head, before anything that names an address; without a
    // head, after the doctype (anything before it would change how the
    // document is read); else at the very start.
    std::size_t at = tag_end("head");
    // For "<!doctype html><p>x" there is no head, so the insertion point is 15, just behind the
    // doctype.
    if (at == std::string_view::npos) at = tag_end("!doctype");
    // Needed before the cuts below, since substr throws when its start lies beyond the end of the
    // text.
    if (at == std::string_view::npos) at = 0;
    std::string document;
    // The exact final length, so the three appends need no further allocation.
    document.reserve(html.size() + kBase.size());
    // When the tag ends the text, at equals its size; substr allows that and the last piece is
    // empty.
    document.append(html.substr(0, at)).append(kBase).append(html.substr(at));
    return document;
}

// Makes the script for one window; the label is what its calls report in the X-Quorvel-Window
// header. In the script, dispatch may run before the answer to a listen call has arrived, so it
// stores events with an unknown id while a listen is in flight. listen then sets the callback
// before it delivers the stored events, and the store is emptied once no listen is pending.
std::string bridge_script(std::string_view window_label) {
    std::string script(kBridgeScript);
    constexpr std::string_view kPlaceholder = "__WINDOW_LABEL__";
    // Only the first occurrence is replaced, and the script has exactly one. It stands there
    // without quotes because the literal brings its own: for "main" the line reads const
    // windowLabel = "main". If the placeholder were renamed in the script alone, find would return
    // npos and replace would throw std::out_of_range.
    script.replace(script.find(kPlaceholder), kPlaceholder.size(), js_string_literal(window_label));
    return script;
}

}  // namespace quorvel::shell
