/*
 * Loads mfplat.dll and mfreadwrite.dll from the system folder and looks up each entry point into
 * one MediaFoundationApi table. The outcome is cached in a function-local static, whether it is
 * the table or the first error. media_foundation hands out a pointer to that table, and
 * warm_up_video_writer only triggers the load early. Whichever call comes first pays for the load.
 */
#include "platform/win/mf_library.h"

#include <string>
#include <type_traits>

#include "platform/platform.h"
#include "platform/win/win_error.h"

namespace vexlo {
namespace {

// Only the system folder is searched, never the program's or the current
// folder: a planted mfplat.dll must not be loaded in the system's place.
Result<HMODULE> load_system_library(const wchar_t* name, const char* shown_name) {
  HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The error names the library and gives the system's text for the failure code.
  if (!module) return fail(Error(std::string("could not load ") + shown_name + ": " + system_error_text(GetLastError())));
  return module;
}

Result<MediaFoundationApi> load() {
  auto mfplat = load_system_library(L"mfplat.dll", "mfplat.dll");
  if (!mfplat) return fail(std::move(mfplat).error());
  auto mfreadwrite = load_system_library(L"mfreadwrite.dll", "mfreadwrite.dll");
  if (!mfreadwrite) return fail(std::move(mfreadwrite).error());
  MediaFoundationApi api;
  std::string missing;
  // Casts each address to the exact type of its slot. Every lookup still runs, but only the first
  // missing name goes into the message.
  auto find = [&missing](HMODULE module, const char* library, const char* name, auto& slot) {
    using Fn = std::remove_reference_t<decltype(slot)>;
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!slot && missing.empty()) missing = std::string(library) + " has no " + name;
  };
  find(*mfplat, "mfplat.dll", "MFStartup", api.startup);
  find(*mfplat, "mfplat.dll", "MFShutdown", api.shutdown);
  find(*mfplat, "mfplat.dll", "MFCreateAttributes", api.create_attributes);
  find(*mfplat, "mfplat.dll", "MFCreateMediaType", api.create_media_type);
  find(*mfplat, "mfplat.dll", "MFCreateMemoryBuffer", api.create_memory_buffer);
  find(*mfplat, "mfplat.dll", "MFCreateSample", api.create_sample);
  find(*mfplat, "mfplat.dll", "MFTEnumEx", api.enum_transforms);
  find(*mfreadwrite, "mfreadwrite.dll", "MFCreateSinkWriterFromURL", api.create_sink_writer_from_url);
  // One missing entry point fails the whole table.
  if (!missing.empty()) return fail(Error(missing));
  // Both stay loaded: writers may run until the process ends.
  return api;
}

}  // namespace

Result<const MediaFoundationApi*> media_foundation() {
  // Static initialisation is thread-safe, and a failure is cached too, so a failed load is never
  // retried.
  static const Result<MediaFoundationApi> loaded = load();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

// The result is dropped here; any error shows up at the next call to media_foundation.
void warm_up_video_writer() { (void)media_foundation(); }

}  // namespace vexlo
