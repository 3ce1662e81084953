// The pages of gtk_shell_probe: one small page for both windows that
// drives the page bridge and reports what it sees through the "report"
// command.
#include <string_view>

#include "shell/embedded_pages.h"

namespace vexlo {
namespace {

// Both windows load this page. Its inline script sets inlineRan and probe.js reports that flag, so
// a test can see whether an inline script ran under the probe's script-src 'self' policy. The
// green background fills the whole window.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>window.inlineRan = true;</script>
<script src="probe.js"></script>
<style>html, body { margin: 0; background: #00ff00; height: 100%; overflow: hidden; }</style>
</head><body><img id="frame" alt=""></body></html>
)HTML";

constexpr std::string_view kScript = R"JS('use strict';
const host = window.vexloHost;
const report = (what) => host.invoke('report', what);
report({ loaded: location.pathname, frameUrl: host.frameUrl, inlineRan: window.inlineRan === true,
         hostKeys: Object.keys(host).sort() });
host.invoke('echo', { a: 1, text: 'é"\u2028' }).then((v) => report({ echo: v }));
host.invoke('fail', {}).then(() => report({ fail: 'resolved' }), (e) => report({ fail: e }));
host.invoke('nope').then(() => report({ unknown: 'resolved' }), (e) => report({ unknown: e }));
host.invoke('later', {}).then((v) => report({ later: v }));
host.listen('probe://event', (payload) => report({ event: payload }));
host.listen('probe://event', (payload) => report({ again: payload }));
host.listen('probe://hide', () => host.hideWindow());
host.listen('probe://frame', () => {
  const img = document.getElementById('frame');
  img.onload = () => report({ frame: [img.naturalWidth, img.naturalHeight] });
  img.onerror = () => report({ frame: 'error' });
  img.src = host.frameUrl + '?t=' + Date.now();
});
// A picture that has not come: lazy, far out of sight, so that it loads only
// when probe://late-frame-in brings it.
host.listen('probe://late-frame', () => {
  const img = document.createElement('img');
  img.id = 'late';
  img.loading = 'lazy';
  img.style.cssText = 'position: absolute; left: 0; top: 100000px';
  img.onload = () => report({ lateFrame: [img.naturalWidth, img.naturalHeight] });
  img.onerror = () => report({ lateFrame: 'error' });
  img.src = host.frameUrl + '?late=' + Date.now();
  document.body.appendChild(img);
  report({ lateFrame: img.complete ? 'complete' : 'waiting' });
});
host.listen('probe://late-frame-in', () => {
  const img = document.getElementById('late');
  img.loading = 'eager';
  img.style.top = '0';
});
host.listen('vexlo://still-gesture', (gesture) => report({ stillGesture: gesture }));
window.addEventListener('keydown', (e) => report({ key: e.key }));
)JS";

// Views the page text as bytes without copying; the pointers stay valid because both views refer
// to string literals of static storage.
const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Paths must match exactly, so "probe.html" has to equal the page named in the probe's window
// definitions.
const EmbeddedFile kFiles[] = {
    {"probe.html", "text/html; charset=utf-8", {bytes(kPage), kPage.size()}},
    {"probe.js", "text/javascript; charset=utf-8", {bytes(kScript), kScript.size()}},
};

}  // namespace

std::span<const EmbeddedFile> embedded_files() { return kFiles; }

// Linear search over the listed files; returns null for any path not spelled exactly as listed.
const EmbeddedFile* find_embedded_file(std::string_view path) {
  for (const EmbeddedFile& file : kFiles) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace vexlo
