/*
 * Holds the JavaScript that gives the page its API and fills in the values known only on the C++
 * side. The bridge has to run first: the core script gives up without
 * window.__DUPLISCOPE_BRIDGE__, and the dialog, fs and opener scripts give up without the
 * window.__DUPLISCOPE__ that core defines. A call from any of them goes through core's invoke to
 * the bridge, which posts the key, command name and arguments to the message handler and parses
 * the answer.
 */
#include "shell/page_scripts.hpp"

namespace dupliscope {

namespace {

// The bridge: calls go to the script-message handler with the run's key; answers come back as
// JSON text and are parsed here; errors come back as Error objects and are unwrapped so that a
// failed call rejects with the plain error text.
constexpr const char* kBridge = R"JS((() => {
  'use strict';
  const KEY = '@KEY@';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.@HANDLER@;
  if (!handler || window.__DUPLISCOPE_BRIDGE__) return;
  const post = handler.postMessage.bind(handler);
  // Taken now, so that nothing the page later puts in JSON's place sees an answer.
  const parse = JSON.parse.bind(JSON);
  const answerValue = (text) => {
    if (text === undefined) return null;
    try {
      return parse(text);
    } catch {
      throw 'JSON error: the answer is not valid JSON';
    }
  };
  const callbacks = new Map();
  let nextCallback = 1;
  const errorText = (error) => (error && typeof error.message === 'string' ? error.message : String(error));
  const bridge = {
    invoke(cmd, args) {
      try {
        const message = { key: KEY, cmd: String(cmd), args: args === undefined ? {} : args };
        return post(message).then(answerValue, (error) => { throw errorText(error); });
      } catch (error) {
        return Promise.reject(errorText(error));
      }
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    deliver(id, record) {
      const fn = callbacks.get(id);
      if (fn) fn(record);
    },
  };
  Object.defineProperty(window, '__DUPLISCOPE_BRIDGE__', {
    value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false });
})();)JS";

// Shell commands are named by group, so startDragging sends "shell:window/start_dragging". Each
// group object is frozen, but `api` itself stays open because the later scripts add their groups
// to it. listen registers its callback before calling the shell, so the id exists when the first
// event arrives; the function it returns drops the callback first, and deliver then ignores events
// still under way. In the drag code a first press has detail 1 and arms a move, the second press
// of a double-click has detail 2 and toggles instead. Clearing `armed` before startDragging limits
// each press to one drag.
constexpr const char* kCore = R"JS((() => {
  'use strict';
  const bridge = window.__DUPLISCOPE_BRIDGE__;
  if (!bridge || window.__DUPLISCOPE__) return;
  const invoke = (cmd, args) => bridge.invoke(cmd, args);
  const shell = (group, name, args) => invoke('shell:' + group + '/' + name, args || {});
  const api = {};
  const add = (name, ns) => Object.defineProperty(api, name, { value: Object.freeze(ns), enumerable: true });
  add('core', { invoke, transformCallback: (fn) => bridge.transformCallback(fn) });
  add('event', {
    async listen(event, handler) {
      const callback = bridge.transformCallback(handler);
      const eventId = await shell('event', 'listen', { event, target: { kind: 'Any' }, handler: callback });
      return async () => {
        bridge.unregisterCallback(callback);
        await shell('event', 'unlisten', { event, eventId });
      };
    },
  });
  add('window', {
    startDragging: () => shell('window', 'start_dragging'),
    internalToggleMaximize: () => shell('window', 'internal_toggle_maximize'),
  });
  Object.defineProperty(window, '__DUPLISCOPE__', { value: api, writable: false, configurable: false });

  // Drag regions: a press of the primary button on the marked element itself moves the window
  // once the pointer moves; a double-click toggles the maximized state.
  const ATTR = '@DRAG@';
  let armed = false;
  const marked = (e) => e.button === 0 && e.target instanceof Element && e.target.hasAttribute(ATTR);
  document.addEventListener('mousedown', (e) => {
    if (!marked(e)) return;
    e.preventDefault();
    armed = e.detail !== 2;
    if (!armed) api.window.internalToggleMaximize().catch(() => {});
  }, true);
  document.addEventListener('mousemove', (e) => {
    if (!armed || !(e.buttons & 1)) return;
    armed = false;
    api.window.startDragging().catch(() => {});
  }, true);
  document.addEventListener('mouseup', () => { armed = false; }, true);
})();)JS";

// open and save send their options as a nested object, copied before freezing so that the caller's
// own object stays changeable. message, ask and confirm spread the options beside the message
// text, so the receiving side sees two different argument shapes.
constexpr const char* kDialog = R"JS((() => {
  'use strict';
  const api = window.__DUPLISCOPE__;
  if (!api) return;
  const call = (name, args) => api.core.invoke('shell:dialog/' + name, args);
  Object.defineProperty(api, 'dialog', { enumerable: true, value: Object.freeze({
    open: (options = {}) => call('open', { options: Object.freeze({ ...options }) }),
    save: (options = {}) => call('save', { options: Object.freeze({ ...options }) }),
    message: (message, options = {}) => call('message', { message: String(message), ...options }),
    ask: (message, options = {}) => call('ask', { message: String(message), ...options }),
    confirm: (message, options = {}) => call('confirm', { message: String(message), ...options }),
  }) });
})();)JS";

// Paths are passed on as the page gave them, without conversion to text. mkdir sends an empty
// options object when the page gives none.
constexpr const char* kFs = R"JS((() => {
  'use strict';
  const api = window.__DUPLISCOPE__;
  if (!api) return;
  const call = (name, args) => api.core.invoke('shell:fs/' + name, args);
  Object.defineProperty(api, 'fs', { enumerable: true, value: Object.freeze({
    exists: (path) => call('exists', { path }),
    mkdir: (path, options = {}) => call('mkdir', { path, options }),
    readDir: (path) => call('read_dir', { path }),
    readFile: (path) => call('read_file', { path }),
    readTextFile: (path) => call('read_text_file', { path }),
  }) });
})();)JS";

// String() lets the page pass a URL object as well as text. openWith travels under the name `with`
// and is undefined when the page leaves it out.
constexpr const char* kOpener = R"JS((() => {
  'use strict';
  const api = window.__DUPLISCOPE__;
  if (!api) return;
  const call = (name, args) => api.core.invoke('shell:opener/' + name, args);
  Object.defineProperty(api, 'opener', { enumerable: true, value: Object.freeze({
    openUrl: (url, openWith) => call('open_url', { url: String(url), with: openWith }),
    openPath: (path, openWith) => call('open_path', { path: String(path), with: openWith }),
    revealItemInDir: (path) => call('reveal_item_in_dir', { path: String(path) }),
  }) });
})();)JS";

// The search resumes after the inserted text, so a replacement that contains the marker is not
// replaced again: "@KEY@" found at 10 and replaced by 32 characters continues at 42. `from` must
// not be empty, as an empty text is found at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// The key lands unescaped inside a single-quoted JavaScript string, so it must contain no quote,
// backslash or line break. The handler name follows a dot in the script and must therefore be a
// valid identifier.
std::string bridge_script(std::string_view run_key) {
    std::string text = kBridge;
    replace_all(text, "@KEY@", run_key);
    replace_all(text, "@HANDLER@", kMessageHandlerName);
    return text;
}

// Core comes first because the other three extend the object it creates. It is also the only one
// with a marker to fill in; the others are returned as written.
std::vector<std::string> global_api_scripts() {
    std::string core = kCore;
    replace_all(core, "@DRAG@", kDragRegionAttribute);
    return {core, kDialog, kFs, kOpener};
}

}  // namespace dupliscope
