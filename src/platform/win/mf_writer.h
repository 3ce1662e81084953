// MP4 files with one H.264 video stream, written through Media
// Foundation's sink writer: the hardware encoder first, the software one
// when the hardware refuses.
#pragma once

#include <windows.h>

#include <mfidl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/platform.h"
#include "platform/win/com_ref.h"
#include "platform/win/mf_library.h"
#include "result.h"

namespace vexlo {

inline constexpr char kMfLogTarget[] = "vexlo_lib::platform::win::mf";

// One file being written by one thread at a time. Each writer starts Media
// Foundation once and stops it once, when it is dropped. Dropping it before
// finish() leaves an incomplete file.
class SinkWriter final : public Encoder {
 public:
  // `mf` is the loaded Media Foundation, started once for this writer.
  SinkWriter(const MediaFoundationApi& mf, ComRef<IMFSinkWriter> writer, DWORD stream_index, uint32_t width,
             uint32_t height, uint32_t fps);
  SinkWriter(const SinkWriter&) = delete;
  SinkWriter& operator=(const SinkWriter&) = delete;
  ~SinkWriter() override;  // release_sink_writer

  // canvas: width * height * 4 bytes BGRA, rows top-down; shown from
  // index * frame_duration for frame_duration (100 ns units).
  Result<void> write_frame(std::span<const uint8_t> canvas, uint64_t index) override;
  // Finalizes the file once; later calls succeed and do nothing.
  Result<void> finish() override;

  uint64_t frame_duration() const { return frame_duration_; }

 private:
  const MediaFoundationApi& mf_;
  ComRef<IMFSinkWriter> writer_;  // empty once the file was finished
  uint64_t frame_duration_;
  DWORD stream_index_;
  uint32_t width_;
  uint32_t height_;
  bool finished_ = false;
};

// Opens `path` for writing (an existing file is replaced). Errors: "H.264
// needs even dimensions, not WxH" (before Media Foundation starts), "Media
// Foundation would not start (...)" (also when the system has no Media
// Foundation to load) or "the H.264 encoder refused WxH at N
// fps" over the system's text; a refused file is removed.
Result<std::unique_ptr<SinkWriter>> create_sink_writer(const std::filesystem::path& path, uint32_t width,
                                                       uint32_t height, uint32_t fps);

struct OpenedSinkWriter {
  ComRef<IMFSinkWriter> writer;
  DWORD stream_index = 0;
};

// One attempt: the sink writer with the H.264 output and RGB32 input types,
// writing begun. Media Foundation is started by the caller.
Result<OpenedSinkWriter> open_sink_writer(const MediaFoundationApi& mf, const std::filesystem::path& path,
                                          uint32_t width, uint32_t height, uint32_t fps, bool hardware);

Result<ComRef<IMFMediaType>> new_media_type(const MediaFoundationApi& mf);

}  // namespace vexlo
