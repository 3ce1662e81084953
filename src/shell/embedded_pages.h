// The pages of the tray application (the files of dist/), carried inside the
// program: a generated source holds their bytes (the vexlo_pages library).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vexlo {

struct EmbeddedFile {
  std::string_view path;          // relative to dist/, with "/": "index.html", "bridge.js"
  std::string_view content_type;  // "text/html; charset=utf-8", "text/javascript; charset=utf-8", ...
  std::span<const uint8_t> bytes;
};

// Every embedded file, in path order.
std::span<const EmbeddedFile> embedded_files();
// The file at that path (no leading "/"), or null.
const EmbeddedFile* find_embedded_file(std::string_view path);

}  // namespace vexlo
