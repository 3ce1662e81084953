// The programs' resources: vexlo.exe's application icon, manifest and
// version, and vexlo-cli.exe's manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/win/icon_win.h"
#include "shell/win/wide_text.h"
#include "support/process.h"

namespace vexlo {
namespace {

// Lets unique_ptr call FreeLibrary when a Module goes out of scope, so each test releases the
// mapped image even when an ASSERT returns early.
struct ModuleDeleter {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleDeleter>;

// Maps the program as a data file and image resource, so none of its code runs but FindResourceW
// and LoadImageW can read its resources. Loading failure yields an empty Module, which callers
// check with ASSERT_TRUE.
Module program_resources(const std::string& path = test::gui_path()) {
  return Module(
      LoadLibraryExW(widen(path).c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE));
}

// The manifest that the system reads when the program starts; empty when
// there is none.
std::string manifest_of(HMODULE program) {
  // Resource id 1 of the manifest type is the manifest the loader applies to an executable when
  // its process starts.
  HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  if (!found) return {};
  HGLOBAL loaded = LoadResource(program, found);
  if (!loaded) return {};
  // The resource text has no terminating zero, so its length comes from SizeofResource rather than
  // from the bytes.
  return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(program, found));
}

TEST(WinProgramResources, TheApplicationIconHasTheSizesTheSystemAsksFor) {
  Module program = program_resources();
  ASSERT_TRUE(program) << test::gui_path();
  // For each size LoadImageW picks the icon's closest stored image. A missing size would be scaled
  // from another image rather than fail, so the pixel checks below do the real work.
  for (int size : {16, 20, 24, 32, 40, 48, 64, 256}) {
    IconHandle icon(static_cast<HICON>(
        LoadImageW(program.get(), MAKEINTRESOURCEW(kApplicationIconId), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
    ASSERT_TRUE(icon) << size;
    if (size > 64) continue;  // the largest image is stored as PNG
    auto picture = rgba_from_icon(icon.get(), size);
    ASSERT_TRUE(picture.has_value()) << size;
    // Opaque in the middle, see-through in the corners where it is rounded,
    // the middle red (the dot) and the edge blue.
    auto pixel = [&](int x, int y) { return &picture->pixels[(size_t(y) * size + x) * 4]; };
    // Pixels are rows of four bytes each: red, green, blue, alpha. For size 16 the middle (8, 8)
    // starts at (8 * 16 + 8) * 4 = 544.
    const uint8_t* middle = pixel(size / 2, size / 2);
    EXPECT_EQ(middle[3], 255) << size;
    EXPECT_GT(middle[0], 200) << size;
    EXPECT_LT(middle[2], 150) << size;
    EXPECT_LT(pixel(0, 0)[3], 128) << size;
    // One eighth down the middle column lies near the top edge but away from the rounded corners.
    // For size 32 that is (16, 4).
    const uint8_t* edge = pixel(size / 2, size / 8);
    EXPECT_EQ(edge[3], 255) << size;
    EXPECT_GT(edge[2], edge[0]) << size;
  }
}

TEST(WinProgramResources, TheManifestAsksForPerMonitorDpiAndCommonControls6) {
  Module program = program_resources();
  ASSERT_TRUE(program);
  const std::string manifest = manifest_of(program.get());
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                          "PerMonitorV2, PerMonitor</dpiAwareness>"),
            std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  // The manifest's assembly version must match the 0.3.0 of the version resource checked in the
  // next test.
  EXPECT_NE(manifest.find("version=\"0.3.0.0\""), std::string::npos);
}

TEST(WinProgramResources, TheVersionIs030) {
  const std::wstring path = widen(test::gui_path());
  DWORD ignored = 0;
  // A size of 0 means the file has no version resource. The API requires the second argument, but
  // its value is not used.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG puts its first argument in the low word, so the high word holds major 0 and the low
  // word minor 3. The LS word holds build and revision, both 0.
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(3, 0));
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(3, 0));
  for (const auto& [name, value] : {std::pair<const wchar_t*, const wchar_t*>{L"ProductVersion", L"0.3.0"},
                                    {L"FileVersion", L"0.3.0"},
                                    {L"ProductName", L"Vexlo"},
                                    {L"OriginalFilename", L"vexlo.exe"}}) {
    wchar_t* text = nullptr;
    // 040904B0 selects the string table for US English in the Unicode code page (1200).
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length)) << narrow(name);
    EXPECT_EQ(std::wstring(text), value);
  }
}

// Both programs take paths past 260 characters where the system allows
// them; the command line stays a console program (a terminal waits for it)
// and sets its DPI awareness itself.
TEST(WinProgramResources, BothManifestsDeclareLongPathsAndTheCommandLineStaysAConsoleProgram) {
  const std::string long_paths =
      "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>";
  // Pairs each program with the subsystem its image header must declare.
  struct Case {
    std::string path;
    WORD subsystem;
  };
  for (const Case& program_case : {Case{test::gui_path(), IMAGE_SUBSYSTEM_WINDOWS_GUI},
                                   Case{test::cli_path(), IMAGE_SUBSYSTEM_WINDOWS_CUI}}) {
    SCOPED_TRACE(program_case.path);
    Module program = program_resources(program_case.path);
    ASSERT_TRUE(program);
    const std::string manifest = manifest_of(program.get());
    EXPECT_NE(manifest.find(long_paths), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos);
    EXPECT_NE(manifest.find("version=\"0.3.0.0\""), std::string::npos);

    // The subsystem in the image's header.
    std::ifstream file(std::filesystem::path(widen(program_case.path)), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), sizeof(IMAGE_DOS_HEADER));
    IMAGE_DOS_HEADER dos{};
    std::memcpy(&dos, bytes.data(), sizeof dos);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    // e_lfanew is the offset of the NT headers. The size check keeps the memcpy inside the bytes
    // read, using the 64-bit header layout.
    ASSERT_GE(bytes.size(), dos.e_lfanew + sizeof(IMAGE_NT_HEADERS64));
    IMAGE_NT_HEADERS64 nt{};
    std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
    ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
    // The subsystem decides whether Windows gives the program a console, which is why the command
    // line must be CUI.
    EXPECT_EQ(nt.OptionalHeader.Subsystem, program_case.subsystem);
  }
  const std::string cli_manifest = [] {
    Module program = program_resources(test::cli_path());
    return program ? manifest_of(program.get()) : std::string();
  }();
  // "dpiAware" is also a prefix of "dpiAwareness", so this one search rules out both manifest
  // elements.
  EXPECT_EQ(cli_manifest.find("dpiAware"), std::string::npos) << cli_manifest;
}

}  // namespace
}  // namespace vexlo
