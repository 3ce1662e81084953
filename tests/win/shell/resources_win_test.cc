// vexlo.exe's resources: the application icon, the manifest and the version.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/win/icon_win.h"
#include "shell/win/wide_text.h"
#include "support/process.h"

namespace vexlo {
namespace {

struct ModuleDeleter {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleDeleter>;

Module program_resources() {
  return Module(LoadLibraryExW(widen(test::gui_path()).c_str(), nullptr,
                               LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE));
}

TEST(WinProgramResources, TheApplicationIconHasTheSizesTheSystemAsksFor) {
  Module program = program_resources();
  ASSERT_TRUE(program) << test::gui_path();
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
    const uint8_t* middle = pixel(size / 2, size / 2);
    EXPECT_EQ(middle[3], 255) << size;
    EXPECT_GT(middle[0], 200) << size;
    EXPECT_LT(middle[2], 150) << size;
    EXPECT_LT(pixel(0, 0)[3], 128) << size;
    const uint8_t* edge = pixel(size / 2, size / 8);
    EXPECT_EQ(edge[3], 255) << size;
    EXPECT_GT(edge[2], edge[0]) << size;
  }
}

TEST(WinProgramResources, TheManifestAsksForPerMonitorDpiAndCommonControls6) {
  Module program = program_resources();
  ASSERT_TRUE(program);
  HRSRC found = FindResourceW(program.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_TRUE(found);
  HGLOBAL loaded = LoadResource(program.get(), found);
  ASSERT_TRUE(loaded);
  const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(program.get(), found));
  EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                          "PerMonitorV2, PerMonitor</dpiAwareness>"),
            std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("version=\"0.3.0.0\""), std::string::npos);
}

TEST(WinProgramResources, TheVersionIs030) {
  const std::wstring path = widen(test::gui_path());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(3, 0));
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(3, 0));
  for (const auto& [name, value] : {std::pair<const wchar_t*, const wchar_t*>{L"ProductVersion", L"0.3.0"},
                                    {L"FileVersion", L"0.3.0"},
                                    {L"ProductName", L"Vexlo"},
                                    {L"OriginalFilename", L"vexlo.exe"}}) {
    wchar_t* text = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length)) << narrow(name);
    EXPECT_EQ(std::wstring(text), value);
  }
}

}  // namespace
}  // namespace vexlo
