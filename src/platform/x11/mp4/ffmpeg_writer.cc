// The MP4 writer module: FFmpeg's libx264 into an MP4 file. Only this
// module links FFmpeg; the program reaches it through mp4_module.h.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
// nothing, text stays sharp when much changes at once. The quantizer is
// the one the rate factor gives ordinary screen content.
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

// Converted pictures waiting for the encoding thread: the recorder's
// thread converts a canvas and moves on, so a frame that x264 is slow with
// does not hold up the next grab. Two are enough to cover the spikes of
// a steady encoder; a slower one makes the caller wait for a free picture.
constexpr size_t kQueuedPictures = 2;
// The encoding threads give way to capturing and to the desktop: on a busy
// machine the grabs come first, and the queue takes up the encoder's lag.
constexpr int kEncoderNiceness = 5;

// Lowers the calling thread's priority; the threads it starts from now on
// inherit it. Best effort: the recording works without it.
void lower_thread_priority() {
  const pid_t self = gettid();
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(self));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(self), std::min(now + kEncoderNiceness, 19));
}

class FfmpegEncoder final : public Encoder {
 public:
  FfmpegEncoder(uint32_t width, uint32_t height, uint32_t fps, const X264Settings& x264)
      : width_(width), height_(height), fps_(fps), x264_(x264) {}

  ~FfmpegEncoder() override {
    stop_encoding();
    release();
  }

  // Opens the file on the encoding thread, whose lowered priority x264's
  // own threads inherit, and leaves that thread waiting for pictures.
  Result<void> open(const std::filesystem::path& path, const std::string& shown_path) {
    std::promise<Result<void>> opened;
    auto outcome = opened.get_future();
    encoding_ = std::thread([this, &path, &shown_path, &opened] {
      lower_thread_priority();
      Result<void> result = open_here(path, shown_path);
      const bool ok = static_cast<bool>(result);
      opened.set_value(std::move(result));  // path and shown_path are not used after this
      if (ok) encode_queued();
    });
    Result<void> result = outcome.get();
    if (!result) encoding_.join();
    return result;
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
    AVFrame* picture = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return failure_ || !free_.empty(); });
      if (failure_) return fail(*failure_);
      picture = free_.back();
      free_.pop_back();
    }
    auto converted = convert(canvas, *picture);
    std::lock_guard lock(mutex_);
    if (!converted) {
      free_.push_back(picture);
      return converted;
    }
    picture->pts = static_cast<int64_t>(index);
    picture->pkt_duration = 1;
    queued_.push_back(picture);
    changed_.notify_all();
    return {};
  }

  Result<void> finish() override {
    if (finished_) return {};
    finished_ = true;
    stop_encoding();  // everything queued is encoded first
    Result<void> outcome;
    if (failure_) {
      outcome = fail(*failure_);
    } else if (const int code = avcodec_send_frame(codec_, nullptr); code < 0) {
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
  Result<void> open_here(const std::filesystem::path& path, const std::string& shown_path) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return fail(Error("this FFmpeg has no libx264 encoder"));
    codec_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    if (!codec_ || !packet_) return fail(Error("out of memory"));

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
    av_opt_set(codec_->priv_data, "preset", x264_.preset, 0);
    av_opt_set(codec_->priv_data, x264_.constant_quantizer ? "qp" : "crf", kQuality, 0);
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

    for (size_t i = 0; i < kQueuedPictures; ++i) {
      AVFrame* picture = av_frame_alloc();
      if (!picture) return fail(Error("out of memory"));
      pictures_.push_back(picture);
      picture->format = AV_PIX_FMT_YUV420P;
      picture->width = codec_->width;
      picture->height = codec_->height;
      if (const int code = av_frame_get_buffer(picture, 0); code < 0) {
        return fail(av_error("av_frame_get_buffer", code));
      }
      free_.push_back(picture);
    }
    return {};
  }

  // The canvas in the encoder's layout, in one pass.
  Result<void> convert(std::span<const uint8_t> canvas, AVFrame& picture) const {
    if (const int code = av_frame_make_writable(&picture); code < 0) {
      return fail(av_error("av_frame_make_writable", code));
    }
    // BGRA bytes are libyuv's "ARGB" (little-endian words); BT.601, limited range.
    if (libyuv::ARGBToI420(canvas.data(), static_cast<int>(width_ * 4), picture.data[0], picture.linesize[0],
                           picture.data[1], picture.linesize[1], picture.data[2], picture.linesize[2],
                           static_cast<int>(width_), static_cast<int>(height_)) != 0) {
      return fail(Error("could not convert the frame to YUV"));
    }
    return {};
  }

  // The encoding thread: pictures in the order queued until stopping, and
  // then the ones still queued. After a failure it only hands pictures
  // back, and the failure is what the next write or the finish reports.
  void encode_queued() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      if (queued_.empty()) return;  // stopping, nothing left
      AVFrame* picture = queued_.front();
      queued_.pop_front();
      if (!failure_) {
        lock.unlock();
        Result<void> sent = encode(*picture);
        lock.lock();
        if (!sent) failure_ = std::move(sent).error();
      }
      free_.push_back(picture);
      changed_.notify_all();
    }
  }

  Result<void> encode(AVFrame& picture) {
    if (const int code = avcodec_send_frame(codec_, &picture); code < 0) {
      return fail(av_error("avcodec_send_frame", code));
    }
    return drain();
  }

  // Lets the encoding thread finish what is queued and end; any thread
  // that owns the encoder may call it, more than once.
  void stop_encoding() {
    if (!encoding_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    encoding_.join();
  }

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
    for (AVFrame*& picture : pictures_) av_frame_free(&picture);
    av_packet_free(&packet_);
  }

  uint32_t width_, height_, fps_;
  const X264Settings x264_;
  bool finished_ = false;
  // Used by the encoding thread while it runs, by the caller's otherwise.
  AVCodecContext* codec_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;  // owned by format_
  AVIOContext* io_ = nullptr;
  OutputFile file_;
  AVPacket* packet_ = nullptr;
  std::vector<AVFrame*> pictures_;  // all the pictures, owned; each is in free_, queued_ or in hand

  std::mutex mutex_;
  std::condition_variable changed_;  // a picture queued or handed back, a failure, or stopping_
  std::vector<AVFrame*> free_;
  std::deque<AVFrame*> queued_;
  std::optional<Error> failure_;  // the first failure of the encoding thread
  bool stopping_ = false;
  std::thread encoding_;
};

Result<std::unique_ptr<Encoder>> open_writer(const std::filesystem::path& path, const std::string& shown_path,
                                             uint32_t width, uint32_t height, uint32_t fps,
                                             const X264Settings& x264, const Mp4Host& program) {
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
  auto encoder = std::make_unique<FfmpegEncoder>(width, height, fps, x264);
  if (auto opened = encoder->open(path, shown_path); !opened) return fail(std::move(opened).error());
  return std::unique_ptr<Encoder>(std::move(encoder));
}

const Mp4Module kModule{kMp4ModuleAbi, &open_writer};

}  // namespace
}  // namespace vexlo

extern "C" __attribute__((visibility("default"))) const vexlo::Mp4Module* vexlo_mp4_module() { return &vexlo::kModule; }
