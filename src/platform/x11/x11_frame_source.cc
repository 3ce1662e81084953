#include "platform/x11/x11_frame_source.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "log.h"
#include "platform/frame_pool.h"
#include "platform/polling_frame_source.h"
#include "platform/x11/cursor_x11.h"
#include "platform/x11/shm_frames_x11.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_window_capture.h"
#include "platform/x11/x_image_x11.h"

namespace vexlo::x11 {
namespace {

constexpr const char* kLogTarget = "vexlo_lib::platform::x11::source";

// An opaque RGBA picture as a frame, its buffer reused: red and blue swap
// places.
SharedFrame to_frame(RgbaBitmap&& bitmap) {
  auto frame = std::make_shared<BgraFrame>();
  frame->width = bitmap.width;
  frame->height = bitmap.height;
  frame->pixels = std::move(bitmap.pixels);
  uint8_t* p = frame->pixels.data();
  for (size_t i = 0, n = frame->pixels.size(); i + 3 < n; i += 4) std::swap(p[i], p[i + 2]);
  return frame;
}

// Logs a grab failure once per run of failures: a minimized window fails
// every grab until it is shown again.
class FailureNote {
 public:
  void failed(const Error& error) {
    if (!failing_) VEXLO_WARN(kLogTarget, "a frame could not be grabbed: " + error.joined());
    failing_ = true;
  }
  void succeeded() { failing_ = false; }

 private:
  bool failing_ = false;
};

Result<std::unique_ptr<FrameSource>> window_source(const WindowInfo& window, bool cursor) {
  auto opened = WindowReader::open(WindowRedirect::AtOnce);
  if (!opened) return fail(std::move(opened).error());
  std::shared_ptr<WindowReader> reader = std::move(*opened);
  const Window id = static_cast<Window>(window.hwnd);
  if (!reader->exists(id)) return fail(Error("the window is gone"));
  // The first frame waits for the program to paint what the screen does
  // not show of its window (the redirect may be only moments old, whoever
  // made it); later frames show the picture as it is.
  const auto asked = std::chrono::steady_clock::now();
  if (reader->await_paint(id) == Paint::Unpainted) VEXLO_WARN(kLogTarget, unpainted_warning(window.title));
  const auto held_back = std::chrono::steady_clock::now() - asked;
  auto grab = [reader, id, cursor, note = std::make_shared<FailureNote>()]() -> PollOutcome {
    auto picture = reader->read(id, cursor);
    if (!picture) {
      // The window is gone, or with the X server the whole desktop: the
      // recording ends with the frames it has.
      if (picture.error().gone || reader->lost()) return {nullptr, true};
      note->failed(picture.error().error);
      return {};
    }
    note->succeeded();
    return {to_frame(std::move(picture->bitmap)), false};
  };
  auto source = std::make_unique<PollingFrameSource>(std::move(grab), kPollInterval);
  source->set_first_frame_held_back(held_back);
  return std::unique_ptr<FrameSource>(std::move(source));
}

// A rectangle of the root window through a connection of its own, as
// frames whose buffers come back for the next grabs: segments shared with
// the server that it writes itself, or, when the server shares no memory
// or gives another pixel layout, buffers that each grab is converted into.
// Used by the source's thread only.
class RootReader {
 public:
  explicit RootReader(std::unique_ptr<Connection> x)
      : x_(std::move(x)), reader_(x_->display()), pool_(FramePool::create()) {
    if (XShmQueryExtension(x_->display())) shared_ = ShmFramePool::create(x_->display());
  }
  Display* display() const { return x_->display(); }
  bool lost() const { return x_->lost(); }
  // The server's BGRX pixels as they are, or converted to BGRA in one pass.
  Result<std::shared_ptr<BgraFrame>> read(const Rect& rect) {
    if (shared_) {
      if (auto frame = shared_->take(rect.width, rect.height)) {
        auto read = reader_.read_into_frame(x_->root(), rect.x, rect.y, *frame);
        if (!read) return fail(std::move(read).error());
        if (*read) return std::shared_ptr<BgraFrame>(std::move(frame));
      }
      shared_.reset();  // from now on the copying way
    }
    auto frame = pool_->take(rect.width, rect.height);
    auto read = reader_.read_into(x_->root(), rect.x, rect.y, rect.width, rect.height,
                                  PixelTarget{frame->pixels.data(), size_t{rect.width} * 4, PixelOrder::Bgra});
    if (!read) return fail(std::move(read).error());
    return frame;
  }

  // The part of `rect` that lies on the screen; none when nothing does.
  std::optional<Rect> on_screen(const Rect& rect) const {
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(x_->display(), x_->root(), &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
    const int64_t left = std::max<int64_t>(rect.x, 0), top = std::max<int64_t>(rect.y, 0);
    const int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.width, width);
    const int64_t bottom = std::min<int64_t>(int64_t{rect.y} + rect.height, height);
    if (right <= left || bottom <= top) return std::nullopt;
    return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left),
                static_cast<uint32_t>(bottom - top)};
  }

 private:
  std::unique_ptr<Connection> x_;
  XImageReader reader_;  // over x_
  std::shared_ptr<FramePool> pool_;
  std::shared_ptr<ShmFramePool> shared_;  // over x_; none once it failed
};

Result<std::unique_ptr<FrameSource>> screen_source(const Rect& rect, bool cursor) {
  auto x = Connection::open();
  if (!x) return fail(std::move(x).error());
  auto reader = std::make_shared<RootReader>(std::move(*x));
  const auto area = reader->on_screen(rect);
  if (!area) return fail(Error("the recorded rectangle lies outside the X screen"));
  auto grab = [reader, area = *area, cursor, note = std::make_shared<FailureNote>()]() -> PollOutcome {
    auto frame = reader->read(area);
    if (frame && cursor) {
      if (auto painted = draw_cursor_on_frame(reader->display(), **frame, area.x, area.y); !painted) {
        frame = fail(std::move(painted).error());
      }
    }
    if (!frame) {
      // Without the X server the recording ends with the frames it has.
      if (reader->lost()) return {nullptr, true};
      note->failed(frame.error());
      return {};
    }
    note->succeeded();
    return {std::move(*frame), false};
  };
  return std::unique_ptr<FrameSource>(
      std::make_unique<PollingFrameSource>(std::move(grab), kPollInterval, PollPacing::AfterEachRead));
}

}  // namespace

Result<std::unique_ptr<FrameSource>> start_frame_source(const RecordSource& source, bool cursor) {
  struct Start {
    bool cursor;
    Result<std::unique_ptr<FrameSource>> operator()(const RecordSource::Window& w) const {
      return window_source(w.window, cursor);
    }
    Result<std::unique_ptr<FrameSource>> operator()(const RecordSource::Monitor& m) const {
      return screen_source(Rect{m.monitor.x, m.monitor.y, m.monitor.width, m.monitor.height}, cursor);
    }
    Result<std::unique_ptr<FrameSource>> operator()(const RecordSource::Region& r) const {
      return screen_source(r.rect, cursor);
    }
  };
  return std::visit(Start{cursor}, source.value);
}

}  // namespace vexlo::x11
