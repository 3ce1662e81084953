// The MP4 writer module: FFmpeg's libx264 into an MP4 file. Only this
// module links FFmpeg; the program reaches it through mp4_module.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <libyuv/convert.h>

#include "platform/x11/mp4_module.h"

namespace vexlo {
namespace {

// Constant quality rather than a bitrate: a still screen costs almost
// nothing, text stays sharp when much changes at once.
constexpr const char* kQuality = "21";
// A key frame at least every this many seconds, for seeking.
constexpr int kKeyFrameSeconds = 5;

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

Error av_error(const std::string& call, int code) { return Error(av_error_text(code)).context(call + " failed"); }

// The file, written through FFmpeg's I/O layer with our own descriptor so
// that the path is used exactly as given.
struct OutputFile {
  int fd = -1;
  int error = 0;  // the first errno seen

  static int write(void* opaque, uint8_t* data, int size) {
    auto* file = static_cast<OutputFile*>(opaque);
    int left = size;
    while (left > 0) {
      const ssize_t n = ::write(file->fd, data, static_cast<size_t>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (!file->error) file->error = n < 0 ? errno : EIO;
        return AVERROR(file->error);
      }
      data += n;
      left -= static_cast<int>(n);
    }
    return size;
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<OutputFile*>(opaque);
    if (whence & AVSEEK_SIZE) {
      struct stat info {};
      return fstat(file->fd, &info) == 0 ? info.st_size : AVERROR(errno);
    }
    const off_t at = lseek(file->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }
};

// The program's log, set by the first open.
Mp4Host host{};
std::once_flag log_routed;

// FFmpeg's own messages must not reach standard error, whose text belongs
// to the command line; its errors go to the log as Info, the rest is dropped.
void forward_av_log(void* context, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR || !host.info_enabled || !host.info_enabled()) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  host.log_info(text);
}

class FfmpegEncoder final : public Encoder {
 public:
  FfmpegEncoder(uint32_t width, uint32_t height, uint32_t fps, const char* preset)
      : width_(width), height_(height), fps_(fps), preset_(preset) {}

  ~FfmpegEncoder() override { release(); }

  Result<void> open(const std::filesystem::path& path, const std::string& shown_path) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return fail(Error("this FFmpeg has no libx264 encoder"));
    codec_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_ || !frame_ || !packet_) return fail(Error("out of memory"));

    codec_->width = static_cast<int>(width_);
    codec_->height = static_cast<int>(height_);
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = AVRational{1, static_cast<int>(fps_)};
    codec_->framerate = AVRational{static_cast<int>(fps_), 1};
    codec_->sample_aspect_ratio = AVRational{1, 1};
    codec_->gop_size = static_cast<int>(fps_) * kKeyFrameSeconds;
    codec_->thread_count = 0;  // x264 picks its threads from the usable cores
    // What the conversion below produces: BT.601 limited range, from sRGB.
    codec_->color_range = AVCOL_RANGE_MPEG;
    codec_->colorspace = AVCOL_SPC_SMPTE170M;
    codec_->color_primaries = AVCOL_PRI_BT709;
    codec_->color_trc = AVCOL_TRC_IEC61966_2_1;
    codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // MP4 keeps the parameter sets in its header
    av_opt_set(codec_->priv_data, "preset", preset_, 0);
    av_opt_set(codec_->priv_data, "crf", kQuality, 0);
    if (const int code = avcodec_open2(codec_, codec, nullptr); code < 0) {
      return fail(av_error("avcodec_open2", code)
                      .context("the H.264 encoder refused " + std::to_string(width_) + "x" +
                               std::to_string(height_) + " at " + std::to_string(fps_) + " fps"));
    }

    if (const int code = avformat_alloc_output_context2(&format_, nullptr, "mp4", nullptr); code < 0 || !format_) {
      return fail(av_error("avformat_alloc_output_context2", code < 0 ? code : AVERROR(ENOMEM)));
    }
    stream_ = avformat_new_stream(format_, nullptr);
    if (!stream_) return fail(Error("out of memory"));
    if (const int code = avcodec_parameters_from_context(stream_->codecpar, codec_); code < 0) {
      return fail(av_error("avcodec_parameters_from_context", code));
    }
    stream_->time_base = codec_->time_base;
    stream_->avg_frame_rate = codec_->framerate;
    stream_->r_frame_rate = codec_->framerate;

    file_.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file_.fd < 0) return fail(Error(std::strerror(errno)).context("could not create " + shown_path));
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return fail(Error("out of memory"));
    io_ = avio_alloc_context(buffer, kBufferSize, 1, &file_, nullptr, &OutputFile::write, &OutputFile::seek);
    if (!io_) {
      av_free(buffer);
      return fail(Error("out of memory"));
    }
    format_->pb = io_;
    if (const int code = avformat_write_header(format_, nullptr); code < 0) {
      return fail(file_error("writing the MP4 header", code));
    }

    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = codec_->width;
    frame_->height = codec_->height;
    if (const int code = av_frame_get_buffer(frame_, 0); code < 0) {
      return fail(av_error("av_frame_get_buffer", code));
    }
    return {};
  }

  Result<void> write_frame(std::span<const uint8_t> canvas, uint64_t index) override {
    if (finished_) return fail(Error("the file is already closed"));
    const uint64_t expected = uint64_t{width_} * height_ * 4;
    if (canvas.size() != expected) {
      return fail(Error("a frame of " + std::to_string(canvas.size()) + " bytes for a " + std::to_string(expected) +
                        "-byte canvas"));
    }
    if (index > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return fail(Error("frame " + std::to_string(index) + " is past the end of any video"));
    }
    if (const int code = av_frame_make_writable(frame_); code < 0) {
      return fail(av_error("av_frame_make_writable", code));
    }

    // BGRA bytes are libyuv's "ARGB" (little-endian words); BT.601, limited range.
    if (libyuv::ARGBToI420(canvas.data(), static_cast<int>(width_ * 4), frame_->data[0], frame_->linesize[0],
                           frame_->data[1], frame_->linesize[1], frame_->data[2], frame_->linesize[2],
                           static_cast<int>(width_), static_cast<int>(height_)) != 0) {
      return fail(Error("could not convert the frame to YUV"));
    }

    frame_->pts = static_cast<int64_t>(index);
    frame_->pkt_duration = 1;
    if (const int code = avcodec_send_frame(codec_, frame_); code < 0) {
      return fail(av_error("avcodec_send_frame", code));
    }
    return drain();
  }

  Result<void> finish() override {
    if (finished_) return {};
    finished_ = true;
    Result<void> outcome;
    if (const int code = avcodec_send_frame(codec_, nullptr); code < 0) {
      outcome = fail(av_error("avcodec_send_frame", code));
    } else {
      outcome = drain();
    }
    if (outcome) {
      if (const int code = av_write_trailer(format_); code < 0) {
        outcome = fail(file_error("writing the MP4 index", code));
      }
    }
    if (outcome) {
      avio_flush(io_);
      if (io_->error < 0) outcome = fail(file_error("writing the file", io_->error));
    }
    const int fd = std::exchange(file_.fd, -1);
    if (::close(fd) != 0 && outcome) outcome = fail(Error(std::strerror(errno)).context("closing the file"));
    return outcome;
  }

 private:
  // Hands every packet the encoder has ready to the muxer, each lasting one
  // frame.
  Result<void> drain() {
    while (true) {
      const int code = avcodec_receive_packet(codec_, packet_);
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) return fail(av_error("avcodec_receive_packet", code));
      packet_->duration = 1;
      av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      const int written = av_interleaved_write_frame(format_, packet_);  // takes the packet's data
      if (written < 0) return fail(file_error("writing a frame", written));
      av_packet_unref(packet_);
    }
  }

  // A failure while writing: the system's own text when the file refused.
  Error file_error(const std::string& what, int code) const {
    return Error(file_.error ? std::strerror(file_.error) : av_error_text(code)).context(what);
  }

  void release() {
    if (format_) {
      avformat_free_context(format_);  // does not touch pb, which is ours
      format_ = nullptr;
    }
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    if (file_.fd >= 0) ::close(file_.fd);  // never finished: an incomplete file
    file_.fd = -1;
    avcodec_free_context(&codec_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  uint32_t width_, height_, fps_;
  const char* preset_;  // a literal of the program's
  bool finished_ = false;
  AVCodecContext* codec_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;  // owned by format_
  AVIOContext* io_ = nullptr;
  OutputFile file_;
  AVFrame* frame_ = nullptr;   // the converted picture handed to the encoder
  AVPacket* packet_ = nullptr;
};

Result<std::unique_ptr<Encoder>> open_writer(const std::filesystem::path& path, const std::string& shown_path,
                                             uint32_t width, uint32_t height, uint32_t fps, const char* preset,
                                             const Mp4Host& program) {
  std::call_once(log_routed, [&] {
    host = program;
    av_log_set_callback(forward_av_log);
  });
  if (fps > static_cast<uint32_t>(std::numeric_limits<int>::max() / kKeyFrameSeconds) ||
      width > static_cast<uint32_t>(std::numeric_limits<int>::max() / 4) ||
      height > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
    return fail(Error("the H.264 encoder refused " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                      std::to_string(fps) + " fps"));
  }
  auto encoder = std::make_unique<FfmpegEncoder>(width, height, fps, preset);
  if (auto opened = encoder->open(path, shown_path); !opened) return fail(std::move(opened).error());
  return std::unique_ptr<Encoder>(std::move(encoder));
}

const Mp4Module kModule{kMp4ModuleAbi, &open_writer};

}  // namespace
}  // namespace vexlo

extern "C" __attribute__((visibility("default"))) const vexlo::Mp4Module* vexlo_mp4_module() { return &vexlo::kModule; }
