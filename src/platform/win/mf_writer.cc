/*
 * Writes an MP4 file with one H.264 video stream through the Media Foundation sink writer.
 * create_sink_writer starts Media Foundation, then calls open_sink_writer, which builds the
 * attributes, the writer, the H.264 output type and the RGB32 input type, then begins writing. It
 * tries the hardware encoder first and the software one second. On success the started Media
 * Foundation and the writer pass to a SinkWriter, whose destructor shuts Media Foundation down.
 * write_frame copies each canvas into a buffer and sample, and finish finalizes the file once.
 */
#include "platform/win/mf_writer.h"

#include <cstring>
#include <string>
#include <system_error>

#include "log.h"
#include "platform/video_format.h"
#include "platform/win/winrt_runtime.h"

namespace vexlo {
namespace {

constexpr ULONG kMfVersion = 0x00020070;  // MF_VERSION of Windows 7 and later
constexpr UINT32 kProgressive = 2;        // MFVideoInterlace_Progressive
constexpr char kMediaFoundationWouldNotStart[] =
    "Media Foundation would not start (a Windows N edition needs the Media Feature Pack)";

// The settings both media types share, in the order the encoder reads them.
Result<void> set_frame_attributes(IMFMediaType* type, uint32_t width, uint32_t height, uint32_t fps) {
  // The calls are chained, so the first failure skips the rest and its HRESULT is the one
  // reported.
  HRESULT hr = type->SetUINT64(MF_MT_FRAME_SIZE, pack_u32_pair(width, height));
  if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_FRAME_RATE, pack_u32_pair(fps, 1));
  if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pack_u32_pair(1, 1));
  if (FAILED(hr)) return fail(com_error(hr));
  return {};
}

// Errors are ignored, since the refused attempt may never have created the file at all.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

Result<ComRef<IMFMediaType>> new_media_type(const MediaFoundationApi& mf) {
  ComRef<IMFMediaType> type;
  const HRESULT hr = mf.create_media_type(type.put());
  if (FAILED(hr)) return fail(com_error(hr));
  // A success code with no object still counts as a failure, so callers never get an empty ComRef.
  if (!type) return fail(Error("MFCreateMediaType returned nothing"));
  return type;
}

Result<OpenedSinkWriter> open_sink_writer(const MediaFoundationApi& mf, const std::filesystem::path& path,
                                          uint32_t width, uint32_t height, uint32_t fps, bool hardware) {
  ComRef<IMFAttributes> attributes;
  // The initial size of 2 matches the two attributes set below.
  HRESULT hr = mf.create_attributes(attributes.put(), 2);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!attributes) return fail(Error("MFCreateAttributes returned nothing"));
  hr = attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, hardware ? 1 : 0);
  if (SUCCEEDED(hr)) hr = attributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_MPEG4);
  if (FAILED(hr)) return fail(com_error(hr));

  OpenedSinkWriter opened;
  // The sink writer takes a wide-character URL, and this string must outlive the call that reads
  // its c_str().
  const std::wstring wide_path = path.wstring();
  hr = mf.create_sink_writer_from_url(wide_path.c_str(), nullptr, attributes.get(), opened.writer.put());
  // A writer reported as made but missing becomes E_POINTER, so the code below never calls through
  // null.
  if (SUCCEEDED(hr) && !opened.writer) hr = E_POINTER;
  if (FAILED(hr)) return fail(com_error(hr));

  auto output = new_media_type(mf);
  if (!output) return fail(std::move(output).error());
  // This is a borrowed pointer, kept alive by `output` until the function returns.
  IMFMediaType* out = output->get();
  hr = out->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = out->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
  if (SUCCEEDED(hr)) hr = out->SetUINT32(MF_MT_AVG_BITRATE, video_bitrate(width, height, fps));
  if (SUCCEEDED(hr)) hr = out->SetUINT32(MF_MT_INTERLACE_MODE, kProgressive);
  if (FAILED(hr)) return fail(com_error(hr));
  if (auto set = set_frame_attributes(out, width, height, fps); !set) return fail(std::move(set).error());
  // AddStream fills stream_index, which SetInputMediaType below and every later WriteSample use.
  hr = opened.writer->AddStream(out, &opened.stream_index);
  if (FAILED(hr)) return fail(com_error(hr));

  auto input = new_media_type(mf);
  if (!input) return fail(std::move(input).error());
  IMFMediaType* in = input->get();
  hr = in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = in->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
  if (SUCCEEDED(hr)) hr = in->SetUINT32(MF_MT_INTERLACE_MODE, kProgressive);
  if (FAILED(hr)) return fail(com_error(hr));
  if (auto set = set_frame_attributes(in, width, height, fps); !set) return fail(std::move(set).error());
  // Positive: rows are read top-down.
  hr = in->SetUINT32(MF_MT_DEFAULT_STRIDE, width * 4);
  if (SUCCEEDED(hr)) hr = opened.writer->SetInputMediaType(opened.stream_index, in, nullptr);
  // BeginWriting comes only after both media types are set on the stream.
  if (SUCCEEDED(hr)) hr = opened.writer->BeginWriting();
  if (FAILED(hr)) return fail(com_error(hr));
  return opened;
}

Result<std::unique_ptr<SinkWriter>> create_sink_writer(const std::filesystem::path& path, uint32_t width,
                                                       uint32_t height, uint32_t fps) {
  // Odd sizes fail here, before Media Foundation is loaded or started, so no shutdown is owed.
  if (auto odd = odd_dimensions_error(width, height)) return fail(std::move(*odd));
  auto loaded = media_foundation();
  if (!loaded) return fail(std::move(loaded).error().context(kMediaFoundationWouldNotStart));
  const MediaFoundationApi& mf = **loaded;
  const HRESULT hr = mf.startup(kMfVersion, MFSTARTUP_FULL);
  if (FAILED(hr)) return fail(com_error(hr).context(kMediaFoundationWouldNotStart));
  // The last argument asks for hardware transforms.
  auto opened = open_sink_writer(mf, path, width, height, fps, true);
  if (!opened) {
    VEXLO_INFO(kMfLogTarget, "the hardware encoder would not take it (" + opened.error().joined() +
                                 "); using the software one");
    // Not removed in between: the next attempt overwrites the file, and a
    // file removed while its writer's claim holds it stays in the way until
    // the claim lets go.
    opened = open_sink_writer(mf, path, width, height, fps, false);
  }
  if (!opened) {
    // No SinkWriter will exist to shut Media Foundation down, so it is done here.
    mf.shutdown();
    // The refused attempt may have created the file already.
    remove_quietly(path);
    return fail(std::move(opened).error().context("the H.264 encoder refused " + std::to_string(width) + "x" +
                                                  std::to_string(height) + " at " + std::to_string(fps) + " fps"));
  }
  // From here on the SinkWriter owns the startup and the writer.
  return std::make_unique<SinkWriter>(mf, std::move(opened->writer), opened->stream_index, width, height, fps);
}

SinkWriter::SinkWriter(const MediaFoundationApi& mf, ComRef<IMFSinkWriter> writer, DWORD stream_index, uint32_t width,
                       uint32_t height, uint32_t fps)
    : mf_(mf),
      writer_(std::move(writer)),
      frame_duration_(frame_duration_100ns(fps)),
      stream_index_(stream_index),
      width_(width),
      height_(height) {}

// The writer is released before Media Foundation is shut down, so its objects go first.
SinkWriter::~SinkWriter() {
  writer_.reset();  // without Finalize: an unfinished file stays incomplete
  mf_.shutdown();
}

Result<void> SinkWriter::write_frame(std::span<const uint8_t> canvas, uint64_t index) {
  if (!writer_) return fail(Error("the file is already closed"));
  // The product is taken in 64 bits so that large sizes cannot wrap. For example, 1920x1080 needs
  // 8,294,400 bytes.
  const uint64_t expected = uint64_t{width_} * height_ * 4;
  if (canvas.size() != expected) {
    return fail(Error("a frame of " + std::to_string(canvas.size()) + " bytes for a " + std::to_string(expected) +
                      "-byte canvas"));
  }
  // The buffer length is a DWORD, so anything larger could not be passed to create_memory_buffer.
  if (canvas.size() > MAXDWORD) {
    return fail(Error("a frame of " + std::to_string(canvas.size()) + " bytes is more than one buffer can hold"));
  }
  const DWORD length = static_cast<DWORD>(canvas.size());
  ComRef<IMFMediaBuffer> buffer;
  HRESULT hr = mf_.create_memory_buffer(length, buffer.put());
  if (SUCCEEDED(hr) && !buffer) hr = E_POINTER;
  if (FAILED(hr)) return fail(com_error(hr));
  BYTE* data = nullptr;
  hr = buffer->Lock(&data, nullptr, nullptr);
  if (FAILED(hr)) return fail(com_error(hr));
  std::memcpy(data, canvas.data(), canvas.size());
  hr = buffer->Unlock();
  // Without SetCurrentLength the buffer would report no valid bytes to the encoder.
  if (SUCCEEDED(hr)) hr = buffer->SetCurrentLength(length);
  if (FAILED(hr)) return fail(com_error(hr));

  ComRef<IMFSample> sample;
  hr = mf_.create_sample(sample.put());
  if (SUCCEEDED(hr) && !sample) hr = E_POINTER;
  if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.get());
  // Timestamps come from the frame index, not from a count of calls, so skipped indices leave gaps
  // in time.
  if (SUCCEEDED(hr)) hr = sample->SetSampleTime(static_cast<LONGLONG>(sample_time_100ns(index, frame_duration_)));
  if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(static_cast<LONGLONG>(frame_duration_));
  if (SUCCEEDED(hr)) hr = writer_->WriteSample(stream_index_, sample.get());
  if (FAILED(hr)) return fail(com_error(hr));
  return {};
}

Result<void> SinkWriter::finish() {
  // Later calls and calls on a writer that is already gone succeed without doing anything.
  if (finished_ || !writer_) return {};
  finished_ = true;
  // Emptying writer_ first makes write_frame report the file as closed even when Finalize fails.
  ComRef<IMFSinkWriter> writer = std::move(writer_);
  writer_.reset();
  const HRESULT hr = writer->Finalize();
  // The writer is released before the result is checked, so a failed Finalize still drops it.
  writer.reset();
  if (FAILED(hr)) return fail(com_error(hr));
  return {};
}

}  // namespace vexlo
