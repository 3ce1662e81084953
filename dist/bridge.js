// The pages' one way to the native side.
//
// Host contract. Before any script of a page runs, the native shell (or a
// test) defines window.vexloHost:
//
//   vexloHost.invoke(command, args) -> Promise
//       Runs the native page command `command` with `args`, a plain object of
//       named arguments (JSON). The promise resolves with the command's JSON
//       answer, or rejects with the failure's text (a string).
//   vexloHost.listen(event, handler)
//       Calls handler(payload) with the JSON payload every time the native
//       side sends the event named `event` (as "vexlo://bindings") to this
//       page's window, hidden or not. Listeners are never removed.
//   vexloHost.hideWindow()
//       Hides this page's own window (the settings page's "Close to tray").
//   vexloHost.frameUrl
//       Text: the address of the "vexlo" scheme's path "frame" as this web
//       view reaches it (the overlay's frozen desktop picture).
//
// The GTK/WebKitGTK shell and the Win32/WebView2 shell each implement it;
// this file is the only user of vexloHost, so the page scripts never see a
// WebKit or WebView2 object. It gives them window.vexlo with the same four
// members, failures turned into text and a missing host turned into failures
// (a page opened outside the program stays quiet instead of throwing).
'use strict';

(function () {
  const host = window.vexloHost;

  // A failure without a text of its own (nothing, an object) gets a plain
  // one rather than "undefined" or "[object Object]".
  function failureText(failure) {
    const text =
      typeof failure === 'string' ? failure
      : failure && typeof failure.message === 'string' ? failure.message
      : typeof failure === 'number' || typeof failure === 'boolean' ? String(failure)
      : '';
    return text.trim() !== '' ? text : 'no reason was given';
  }

  function invoke(command, args) {
    if (!host) return Promise.reject('the Vexlo host is missing');
    try {
      return Promise.resolve(host.invoke(command, args || {})).catch((failure) => {
        throw failureText(failure);
      });
    } catch (failure) {
      return Promise.reject(failureText(failure));
    }
  }

  function listen(event, handler) {
    if (host) host.listen(event, handler);
  }

  function hideWindow() {
    if (host) host.hideWindow();
  }

  window.vexlo = Object.freeze({
    invoke,
    listen,
    hideWindow,
    frameUrl: host ? String(host.frameUrl) : '',
  });
})();
