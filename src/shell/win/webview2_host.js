// window.vexloHost in a WebView2 page, defined before the page's own scripts
// run (AddScriptToExecuteOnDocumentCreated). It speaks to the Windows shell
// through chrome.webview's messages (the shell's page_view_win.cc):
//   page -> shell  {kind: 'invoke', doc, id, command, args}   a page command
//                  {kind: 'hide'}                              hideWindow()
//   shell -> page  {kind: 'answer', doc, id, ok: true, value}  or ok: false, error
//                  {kind: 'event', event, payload}
// `doc` is a random token of this document, so that an answer meant for a
// page that has since been reloaded is never taken for one of this page's
// requests. The shell puts the frame's address in place of the marker below.
(function () {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.vexloHost) return;
  const frameUrl = __VEXLO_FRAME_URL__;
  const doc = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  webview.addEventListener('message', (message) => {
    const data = message.data;
    if (!data || typeof data !== 'object') return;
    if (data.kind === 'answer') {
      if (data.doc !== doc) return;
      const waiting = pending.get(data.id);
      if (!waiting) return;
      pending.delete(data.id);
      if (data.ok) waiting.resolve(data.value);
      else waiting.reject(String(data.error));
    } else if (data.kind === 'event') {
      for (const handler of listeners.get(data.event) || []) {
        try {
          handler(data.payload);
        } catch (failure) {
          console.error(failure);
        }
      }
    }
  });

  Object.defineProperty(window, 'vexloHost', {
    value: Object.freeze({
      invoke(command, args) {
        return new Promise((resolve, reject) => {
          const id = nextId++;
          pending.set(id, { resolve, reject });
          try {
            webview.postMessage({ kind: 'invoke', doc, id, command: String(command), args: args === undefined ? {} : args });
          } catch (failure) {
            pending.delete(id);
            reject(String(failure));
          }
        });
      },
      listen(event, handler) {
        const name = String(event);
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(handler);
      },
      hideWindow() {
        webview.postMessage({ kind: 'hide' });
      },
      frameUrl,
    }),
  });
})();
