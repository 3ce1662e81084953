/*
 * Checks the embedded page table against the page files under the dist directory. Every non-hidden
 * file there must be found by its path, with the expected content type and identical bytes. The
 * table must hold exactly those paths, in sorted order. The pages the shells load must be present
 * and non-empty. Lookups must be exact, so a leading slash, a case change, a query string or a
 * near-miss name finds nothing.
 */
#include "shell/embedded_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// The page files as they are on disk (hidden files are not pages), by path
// relative to dist/ with "/" separators.
std::map<std::string, std::string> files_on_disk() {
  // A std::map keeps the paths in byte order, and the ordering test relies on that when it
  // compares them with the embedded table.
  std::map<std::string, std::string> files;
  const fs::path dist = VEXLO_DIST_DIR;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().lexically_relative(dist).generic_string();
    // Skips a path whose first component or any later one starts with a dot, so files inside
    // hidden directories are dropped too; e.g. '.cache/x' and 'img/.keep' are both left out.
    if (relative.front() == '.' || relative.find("/.") != std::string::npos) continue;
    // Binary mode keeps the bytes exactly as stored, so the comparison with the embedded copy sees
    // no newline translation.
    std::ifstream in(entry.path(), std::ios::binary);
    files[relative] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

std::string expected_content_type(const std::string& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".ico", "image/x-icon"},
  };
  // Only the final extension counts, so 'app.min.js' expects the JavaScript type; an unlisted or
  // missing extension expects '(no type)', which the embedded entry must then carry verbatim.
  const auto found = kTypes.find(fs::path(path).extension().string());
  return found == kTypes.end() ? "(no type)" : found->second;
}

std::string bytes_of(const EmbeddedFile& file) { return std::string(file.bytes.begin(), file.bytes.end()); }

TEST(EmbeddedPages, EveryDistFileIsEmbeddedWithItsTypeAndBytes) {
  const auto disk = files_on_disk();
  ASSERT_FALSE(disk.empty());
  for (const auto& [path, content] : disk) {
    SCOPED_TRACE(path);
    const EmbeddedFile* file = find_embedded_file(path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path, path);
    EXPECT_EQ(file->content_type, expected_content_type(path));
    EXPECT_EQ(bytes_of(*file), content);
  }
}

TEST(EmbeddedPages, HoldsNothingButTheDistFilesInPathOrder) {
  const auto disk = files_on_disk();
  const auto files = embedded_files();
  std::vector<std::string> embedded_paths;
  for (const EmbeddedFile& file : files) embedded_paths.emplace_back(file.path);
  std::vector<std::string> disk_paths;
  for (const auto& entry : disk) disk_paths.push_back(entry.first);
  EXPECT_EQ(embedded_paths, disk_paths);  // std::map iterates in byte order
  EXPECT_TRUE(std::is_sorted(embedded_paths.begin(), embedded_paths.end()));
}

TEST(EmbeddedPages, CarriesTheFilesTheShellsLoad) {
  for (const char* path : {"index.html", "overlay.html", "bridge.js"}) {
    SCOPED_TRACE(path);
    const EmbeddedFile* file = find_embedded_file(path);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->bytes.empty());
  }
}

TEST(EmbeddedPages, UnknownPathsAreNotFound) {
  for (const char* path : {"", "/index.html", "index.htm", "INDEX.HTML", "index.html?x=1", "zzz.js", "a"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(find_embedded_file(path), nullptr);
  }
}

}  // namespace
}  // namespace vexlo
