// The Windows.Graphics.Capture frame source. Where the system has the
// capture classes the tests capture a window of their own and the primary
// monitor; where it lacks them (Wine) they check that every start fails at
// once with the one message that says so. The slot, the Direct3D copy and
// the staging cache are tested on any system with Direct3D 11.
#include <gtest/gtest.h>

#include <windows.h>

#include <future>
#include <thread>

#include "platform/win/wgc.h"
#include "platform/win/wgc_device.h"
#include "platform/win/wgc_source.h"
#include "platform/win/winrt_runtime.h"
#include "win/capabilities_win.h"

namespace vexlo {
namespace {

using test::capture_classes_registered;

using namespace std::chrono_literals;

constexpr char kUnavailable[] = "Windows.Graphics.Capture is not available on this system";

// A plain top-level window owned by a thread of its own that keeps its
// messages flowing while the test blocks.
class TestWindow {
 public:
  // The window is made on a thread of its own because a window's messages are only handled by the
  // thread that created it; the test thread blocks in captures and could not pump them itself.
  TestWindow(int width, int height) {
    std::promise<HWND> made;
    auto handle = made.get_future();
    thread_ = std::thread([this, width, height, &made] {
      // Written before made.set_value, and handle.get() waits for that value, so the destructor
      // always reads the right thread id.
      thread_id_ = GetCurrentThreadId();
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = DefWindowProcW;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
      window_class.lpszClassName = L"VexloWgcTestWindow";
      RegisterClassW(&window_class);  // a second registration fails harmlessly
      HWND window = CreateWindowExW(0, L"VexloWgcTestWindow", L"vexlo capture test", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                    100, 100, width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      // The value is passed before the loop starts, so the constructor returns as soon as creation
      // ends, whether it succeeded or not; after this line the thread no longer touches made,
      // which lives on the constructor's stack.
      made.set_value(window);
      // With no window there is nothing to pump, so the thread ends here and the destructor's join
      // returns without a WM_QUIT.
      if (!window) return;
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      // A window can only be destroyed by the thread that created it, so this happens here and not
      // in the destructor.
      DestroyWindow(window);
    });
    window_ = handle.get();
  }
  ~TestWindow() {
    // Posting WM_QUIT to the thread ends its GetMessageW loop; join then waits for DestroyWindow
    // to finish.
    if (window_) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND get() const { return window_; }

 private:
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  HWND window_ = nullptr;
};

TEST(WgcCapture, WindowGrabGivesAFrameOrSaysCaptureIsMissing) {
  TestWindow window(640, 480);
  ASSERT_NE(window.get(), nullptr);
  auto frame = wgc_grab_once(WgcItem::for_window(window.get()), false, std::nullopt);
  if (!capture_classes_registered()) {
    ASSERT_FALSE(frame.ok());
    EXPECT_EQ(frame.error().joined(), kUnavailable);
    return;
  }
  ASSERT_TRUE(frame.ok()) << frame.error().joined();
  EXPECT_GT(frame->width, 0u);
  EXPECT_GT(frame->height, 0u);
  // Rows are packed with no padding, four bytes a pixel: a 640 by 480 frame would hold 640 * 480 *
  // 4 = 1,228,800 bytes.
  EXPECT_EQ(frame->pixels.size(), size_t{frame->width} * frame->height * 4);
}

TEST(WgcCapture, RecordSourcesStartOrSayCaptureIsMissing) {
  // The primary monitor's top-left corner is the desktop origin, so the point 0,0 always falls on
  // it.
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(primary, &info));
  MonitorInfo monitor;
  monitor.x = info.rcMonitor.left;
  monitor.y = info.rcMonitor.top;
  monitor.width = static_cast<uint32_t>(info.rcMonitor.right - info.rcMonitor.left);
  monitor.height = static_cast<uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top);
  // The MonitorInfo carries only a rectangle, and capture_monitor_handle must map it back to the
  // same HMONITOR.
  EXPECT_EQ(capture_monitor_handle(monitor), primary);

  TestWindow window(400, 300);
  WindowInfo window_info;
  window_info.hwnd = reinterpret_cast<uintptr_t>(window.get());
  // The region case starts 120,100 inside the monitor and asks for 640 by 480, so its frames must
  // come out exactly that size; the window case checks no size.
  const struct {
    const char* name;
    RecordSource source;
    std::optional<std::pair<uint32_t, uint32_t>> frame_size;
  } cases[] = {
      {"monitor", {RecordSource::Monitor{monitor}}, std::pair{monitor.width, monitor.height}},
      {"region", {RecordSource::Region{monitor, Rect{monitor.x + 120, monitor.y + 100, 640, 480}}}, std::pair{640u, 480u}},
      {"window", {RecordSource::Window{window_info}}, std::nullopt},
  };
  // Asked once, so that every case expects the same answer.
  const bool registered = capture_classes_registered();
  for (const auto& c : cases) {
    auto source = wgc_start_record_source(c.source, true);
    if (!registered) {
      ASSERT_FALSE(source.ok()) << c.name;
      EXPECT_EQ(source.error().joined(), kUnavailable) << c.name;
      // Continuing rather than returning checks that all three kinds of source refuse with the
      // same message.
      continue;
    }
    ASSERT_TRUE(source.ok()) << c.name << ": " << source.error().joined();
    // Waits up to three seconds; a null result means no frame arrived.
    SharedFrame frame = (*source)->wait_frame(3s);
    ASSERT_NE(frame, nullptr) << c.name;
    if (c.frame_size) {
      EXPECT_EQ(frame->width, c.frame_size->first) << c.name;
      EXPECT_EQ(frame->height, c.frame_size->second) << c.name;
    }
    EXPECT_EQ((*source)->latest_frame() != nullptr, true) << c.name;
    EXPECT_FALSE((*source)->has_ended()) << c.name;
  }
}

SharedFrame frame_of(uint32_t width, uint32_t height) {
  // Every byte is 7; the empty braces leave the fourth member at its default. A 2 by 2 frame holds
  // 2 * 2 * 4 = 16 bytes.
  return std::make_shared<BgraFrame>(BgraFrame{std::vector<uint8_t>(size_t{width} * height * 4, 7), width, height, {}});
}

TEST(WgcSlot, WaitReturnsAFrameAlreadyThereAtOnce) {
  FrameSlot slot;
  SharedFrame frame = frame_of(2, 2);
  wgc_publish_frame(slot, frame);
  EXPECT_EQ(wgc_wait_frame(slot, 1h), frame);  // the same shared frame, not a copy
  // A zero timeout still returns a frame that is already published, without waiting.
  EXPECT_EQ(wgc_wait_frame(slot, 0ms), frame);
  // Also after the item closed: the frame is still the newest.
  wgc_on_item_closed(slot);
  EXPECT_EQ(wgc_wait_frame(slot, 1h), frame);
}

TEST(WgcSlot, WaitGivesNoneWhenClosedOrTimedOut) {
  FrameSlot closed;
  wgc_on_item_closed(closed);
  EXPECT_TRUE(closed.closed.load());
  // A closed slot with no frame answers at once instead of waiting out the hour.
  EXPECT_EQ(wgc_wait_frame(closed, 1h), nullptr);

  FrameSlot quiet;
  EXPECT_EQ(wgc_wait_frame(quiet, 20ms), nullptr);
  EXPECT_EQ(wgc_wait_frame(quiet, 0ms), nullptr);
}

TEST(WgcSlot, WaiterWakesForAFrameAndForTheItemClosing) {
  // Waits of an hour: a missed wake-up makes the test run into ctest's limit.
  FrameSlot slot;
  auto waiter = std::async(std::launch::async, [&slot] { return wgc_wait_frame(slot, 1h); });
  // The pause makes it likely that the waiter is already blocked when the frame arrives, so the
  // wake-up path is tested rather than the frame-already-there path.
  std::this_thread::sleep_for(20ms);
  SharedFrame frame = frame_of(4, 3);
  wgc_publish_frame(slot, frame);
  // A failed assert cannot end the test early, because the std::async future's destructor still
  // waits for its task.
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), frame);

  FrameSlot closing;
  auto second = std::async(std::launch::async, [&closing] { return wgc_wait_frame(closing, 1h); });
  std::this_thread::sleep_for(20ms);
  wgc_on_item_closed(closing);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(second.get(), nullptr);
}

TEST(WgcSlot, ReplacedFrameLivesOnForItsReader) {
  FrameSlot slot;
  wgc_publish_frame(slot, frame_of(2, 2));
  SharedFrame held = wgc_wait_frame(slot, 0ms);
  // The slot's reference moves to the new frame, but held keeps its own share, so the 2 by 2 frame
  // stays valid.
  wgc_publish_frame(slot, frame_of(3, 3));
  EXPECT_EQ(held->width, 2u);
  EXPECT_EQ(held->pixels.size(), 16u);
  EXPECT_EQ(wgc_wait_frame(slot, 0ms)->width, 3u);
}

// A device of either driver type, for the copy tests.
Result<CaptureDevice> any_device() {
  auto device = create_d3d_device(D3D_DRIVER_TYPE_HARDWARE);
  // WARP is Direct3D's software rasterizer, so the copy tests run where there is no hardware
  // driver.
  if (!device) device = create_d3d_device(D3D_DRIVER_TYPE_WARP);
  // Only the error of the WARP attempt is passed on.
  if (!device) return fail(std::move(device).error());
  CaptureDevice capture;
  capture.device = *device;
  capture.device->GetImmediateContext(capture.context.put());
  return capture;
}

// A BGRA texture whose pixel (x, y) holds the bytes x, y, x + y, 255.
ComRef<ID3D11Texture2D> pattern_texture(ID3D11Device* device, uint32_t width, uint32_t height,
                                        D3D11_TEXTURE2D_DESC& desc) {
  std::vector<uint8_t> pixels(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(size_t{y} * width + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      // For the 37 by 21 texture below x + y reaches at most 36 + 20 = 56, so no byte wraps
      // around.
      p[2] = static_cast<uint8_t>(x + y);
      p[3] = 255;
    }
  }
  desc = {};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  // Default usage keeps the texture where the CPU cannot read it, so copy_texture_region has to go
  // through a staging copy.
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  // The row pitch is width * 4, tightly packed; the slice pitch is unused for a 2D texture.
  const D3D11_SUBRESOURCE_DATA data{pixels.data(), width * 4, 0};
  ComRef<ID3D11Texture2D> texture;
  EXPECT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, &data, texture.put()));
  return texture;
}

TEST(WgcDevice, CopiesTheSubRectangleIntoTightRows) {
  auto device = any_device();
  ASSERT_TRUE(device.ok()) << device.error().joined();
  D3D11_TEXTURE2D_DESC desc;
  auto texture = pattern_texture(device->device.get(), 37, 21, desc);
  ASSERT_TRUE(texture);
  // The whole texture, an inner rectangle, the single last pixel and a strip that reaches the
  // right edge (30 + 7 = 37).
  const CropRect subs[] = {{0, 0, 37, 21}, {5, 3, 11, 7}, {36, 20, 1, 1}, {30, 0, 7, 21}};
  for (const CropRect& sub : subs) {
    auto pixels = copy_texture_region(*device, texture.get(), desc, sub);
    ASSERT_TRUE(pixels.ok()) << pixels.error().joined();
    ASSERT_EQ(pixels->size(), size_t{sub.width} * sub.height * 4);
    for (uint32_t y = 0; y < sub.height; ++y) {
      for (uint32_t x = 0; x < sub.width; ++x) {
        const uint8_t* p = &(*pixels)[(size_t{y} * sub.width + x) * 4];
        // For the sub-rectangle 5,3 of size 11 by 7, output pixel 0,0 must hold 5, 3, 8, 255, and
        // its row y starts y * 11 * 4 bytes in, which shows that any row padding of the mapped
        // texture was left out.
        ASSERT_EQ(p[0], sub.x + x) << sub.x << "," << sub.y << " at " << x << "," << y;
        ASSERT_EQ(p[1], sub.y + y);
        ASSERT_EQ(p[2], sub.x + x + sub.y + y);
        ASSERT_EQ(p[3], 255);
      }
    }
  }
}

ComRef<ID3D11Multithread> multithread_of(const CaptureDevice& capture) {
  constexpr GUID kIid = {0x9b7e4e00, 0x342c, 0x4106, {0xa1, 0x9f, 0x4f, 0x27, 0x04, 0xf6, 0x89, 0xf0}};
  // The interface identifier is given to query explicitly; the result is tested for emptiness
  // before any use.
  return capture.context.query<ID3D11Multithread>(kIid);
}

bool multithread_protected(const CaptureDevice& capture) {
  auto multithread = multithread_of(capture);
  // The short-circuit keeps GetMultithreadProtected from being called through an empty reference.
  return multithread && multithread->GetMultithreadProtected();
}

// The capture system's threads and ours share the device: its multithread
// protection is on from the start. (Windows makes a device without it;
// Wine's devices always have it, so there the test only shows that the
// switch is found.)
TEST(WgcDevice, TheCaptureDeviceIsProtectedForManyThreads) {
  auto plain = any_device();
  ASSERT_TRUE(plain.ok()) << plain.error().joined();
  ASSERT_TRUE(multithread_of(*plain)) << "Direct3D 11 offers ID3D11Multithread";
  // Switches protection on for a device made without it, so the next line shows the switch took
  // effect.
  ASSERT_TRUE(enable_multithread_protection(*plain));
  EXPECT_TRUE(multithread_protected(*plain));

  auto capture = create_capture_device();
  if (!capture) {
    // Wine has no Windows Runtime twin of a Direct3D device.
    EXPECT_EQ(capture.error().message(), "creating the Direct3D device");
    return;
  }
  EXPECT_TRUE(multithread_protected(*capture));
}

TEST(WgcDevice, StagingTextureIsReusedWhileTheSizeStays) {
  auto device = any_device();
  ASSERT_TRUE(device.ok()) << device.error().joined();
  D3D11_TEXTURE2D_DESC source{};
  source.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  source.SampleDesc.Count = 1;
  auto first = create_staging_texture(*device, 64, 32, source);
  ASSERT_TRUE(first.ok()) << first.error().joined();
  auto again = create_staging_texture(*device, 64, 32, source);
  ASSERT_TRUE(again.ok());
  // The same 64 by 32 request gives back the cached texture itself, not a new one.
  EXPECT_EQ(first->get(), again->get());
  // The swapped size has the same pixel count, so this shows that the cache compares width and
  // height, not area.
  auto other = create_staging_texture(*device, 32, 64, source);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->get(), first->get());
  // The new texture replaces the cached one, and the recorded size follows it.
  EXPECT_EQ(device->staging.get(), other->get());
  EXPECT_EQ(device->staging_width, 32u);
  EXPECT_EQ(device->staging_height, 64u);
  D3D11_TEXTURE2D_DESC made{};
  (*other)->GetDesc(&made);
  // Only the format and sample count were set in the source description; the staging texture takes
  // the format and adds staging usage with CPU read access.
  EXPECT_EQ(made.Usage, D3D11_USAGE_STAGING);
  EXPECT_EQ(made.CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_READ));
  EXPECT_EQ(made.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
}

}  // namespace
}  // namespace vexlo
