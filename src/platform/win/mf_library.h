// Media Foundation's entry points, found when a recording first needs them.
// A Windows N edition without the Media Feature Pack has no mfplat.dll or
// mfreadwrite.dll; importing them would keep both programs from starting
// there at all, when only recording has to fail.
#pragma once

#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include "result.h"

namespace vexlo {

// The calls the MP4 writer makes, with the system's signatures.
struct MediaFoundationApi {
  decltype(&::MFStartup) startup = nullptr;
  decltype(&::MFShutdown) shutdown = nullptr;
  decltype(&::MFCreateAttributes) create_attributes = nullptr;
  decltype(&::MFCreateMediaType) create_media_type = nullptr;
  decltype(&::MFCreateMemoryBuffer) create_memory_buffer = nullptr;
  decltype(&::MFCreateSample) create_sample = nullptr;
  decltype(&::MFTEnumEx) enum_transforms = nullptr;
  decltype(&::MFCreateSinkWriterFromURL) create_sink_writer_from_url = nullptr;
};

// Loads the two libraries from the system folder on the first call and
// keeps them for the life of the process; every later call gives the same
// answer. Fails with "could not load mfplat.dll: " and the system's text
// (or the missing entry point's name). Any thread.
Result<const MediaFoundationApi*> media_foundation();

}  // namespace vexlo
