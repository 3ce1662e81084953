#include "platform/win/wgc.h"

#include <utility>

#include "callback_guard.h"
#include "log.h"
#include "platform/win/winrt_runtime.h"

namespace vexlo {

using namespace winrt_abi;

namespace {

constexpr INT32 kFramePoolBuffers = 2;
constexpr auto kGrabTimeout = std::chrono::seconds(3);

// A runtime event handler holding the slot alive for as long as its source
// (the frame pool or the item) keeps it. Agile: the system calls it from
// its own worker threads.
template <class Interface, class Sender>
class SlotHandler final : public Interface {
 public:
  using Body = void (*)(FrameSlot&, Sender*);
  // `failure` leads the warning when the body throws.
  SlotHandler(std::shared_ptr<FrameSlot> slot, const GUID& iid, Body body, const char* failure)
      : slot_(std::move(slot)), iid_(iid), body_(body), failure_(failure) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
    if (!result) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, iid_) || IsEqualGUID(iid, kIidAgileObject)) {
      *result = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Sender* sender, IInspectable*) override {
    // An exception must not reach the system that calls us, or the process
    // ends: what threw (a 4K frame that cannot be allocated, say) is
    // dropped, and the first time said in a warning.
    run_guarded(warned_, kWgcLogTarget, failure_, [&] { body_(*slot_, sender); });
    return S_OK;  // a frame that could not be read is only logged
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<FrameSlot> slot_;
  GUID iid_;
  Body body_;
  const char* failure_;
  std::atomic<bool> warned_{false};
};

void on_item_closed(FrameSlot& slot, IGraphicsCaptureItem*) { wgc_on_item_closed(slot); }

// IClosable's Close on a runtime object; failures are of no use to anyone.
void close_object(IUnknown* object) {
  if (!object) return;
  IClosable* closable = nullptr;
  if (SUCCEEDED(object->QueryInterface(kIidClosable, reinterpret_cast<void**>(&closable))) && closable) {
    closable->Close();
    closable->Release();
  }
}

Result<bool> capture_supported() {
  auto statics = activation_factory_as<IGraphicsCaptureSessionStatics>(kGraphicsCaptureSessionClass,
                                                                        kIidGraphicsCaptureSessionStatics);
  if (!statics) return fail(std::move(statics).error());
  boolean supported = false;
  const HRESULT hr = (*statics)->IsSupported(&supported);
  if (FAILED(hr)) return fail(com_error(hr));
  return supported != 0;
}

Result<ComRef<IGraphicsCaptureItem>> create_item(const WgcItem& target) {
  auto interop =
      activation_factory_as<IGraphicsCaptureItemInterop>(kGraphicsCaptureItemClass, kIidGraphicsCaptureItemInterop);
  if (!interop) return fail(std::move(interop).error());
  ComRef<IGraphicsCaptureItem> item;
  HRESULT hr;
  const char* context;
  if (target.kind == WgcItem::Kind::kMonitor) {
    hr = (*interop)->CreateForMonitor(target.monitor, kIidGraphicsCaptureItem, item.put_void());
    context = "Windows will not capture this monitor";
  } else {
    hr = (*interop)->CreateForWindow(target.window, kIidGraphicsCaptureItem, item.put_void());
    context =
        "Windows.Graphics.Capture refuses this window (it does for windows that can never be activated, "
        "WS_EX_NOACTIVATE)";
  }
  if (FAILED(hr)) return fail(com_error(hr).context(context));
  if (!item) return fail(com_error(E_POINTER).context(context));
  return item;
}

Result<ComRef<IDirect3D11CaptureFramePool>> create_frame_pool(IDirect3DDevice* device, SizeInt32 size) {
  auto statics = activation_factory_as<IDirect3D11CaptureFramePoolStatics2>(kFramePoolClass, kIidFramePoolStatics2);
  if (!statics) return fail(std::move(statics).error());
  ComRef<IDirect3D11CaptureFramePool> pool;
  const HRESULT hr =
      (*statics)->CreateFreeThreaded(device, kPixelFormatB8G8R8A8UIntNormalized, kFramePoolBuffers, size, pool.put());
  if (FAILED(hr)) return fail(com_error(hr));
  if (!pool) return fail(com_error(E_POINTER));
  return pool;
}

void set_cursor_capture(const ComRef<IGraphicsCaptureSession>& session, bool cursor) {
  HRESULT hr = S_OK;
  auto session2 = session.query<IGraphicsCaptureSession2>(kIidGraphicsCaptureSession2, &hr);
  if (session2) hr = session2->put_IsCursorCaptureEnabled(cursor ? 1 : 0);
  if (FAILED(hr)) {
    VEXLO_WARN(kWgcLogTarget, std::string("could not set cursor capture to ") + (cursor ? "true" : "false") + ": " +
                                  com_error(hr).joined());
  }
  // Without the yellow frame around the captured window; where the system
  // insists on it, it stays.
  if (auto session3 = session.query<IGraphicsCaptureSession3>(kIidGraphicsCaptureSession3)) {
    session3->put_IsBorderRequired(0);
  }
}

}  // namespace

CaptureSession::~CaptureSession() { wgc_close(*this); }

// After wgc_close the session has no slot: it has ended and gives no frames.
SharedFrame CaptureSession::latest_frame() {
  if (!slot) return nullptr;
  std::lock_guard lock(slot->lock);
  return slot->latest;
}

bool CaptureSession::has_ended() { return !slot || slot->closed.load(); }

SharedFrame CaptureSession::wait_frame(std::chrono::milliseconds timeout) {
  return slot ? wgc_wait_frame(*slot, timeout) : nullptr;
}

Result<std::unique_ptr<CaptureSession>> wgc_start(const WgcItem& target, bool cursor,
                                                  const std::optional<CropRect>& crop) {
  auto supported = capture_supported();
  if (!supported || !*supported) return fail(Error("Windows.Graphics.Capture is not available on this system"));

  auto device = create_capture_device();
  if (!device) return fail(std::move(device).error());

  auto item = create_item(target);
  if (!item) return fail(std::move(item).error());
  SizeInt32 size{};
  HRESULT hr = (*item)->get_Size(&size);
  if (FAILED(hr)) return fail(com_error(hr));

  auto pool = create_frame_pool(device->winrt_device.get(), size);
  if (!pool) return fail(std::move(pool).error().context("creating the frame pool"));

  auto capture = std::make_unique<CaptureSession>();
  capture->slot = std::make_shared<FrameSlot>();
  capture->slot->device = std::move(*device);
  capture->slot->pool_size = size;
  capture->slot->crop = crop;
  capture->frame_pool = std::move(*pool);
  capture->item = std::move(*item);
  // From here on a failure drops `capture`, which closes what was made.

  EventRegistrationToken token{};
  auto* arrived = new SlotHandler<IFrameArrivedHandler, IDirect3D11CaptureFramePool>(
      capture->slot, kIidFrameArrivedHandler, &wgc_on_frame_arrived, "a captured frame was dropped");
  hr = capture->frame_pool->add_FrameArrived(arrived, &token);
  arrived->Release();  // the pool keeps its own reference
  if (FAILED(hr)) return fail(com_error(hr));
  auto* closed =
      new SlotHandler<IItemClosedHandler, IGraphicsCaptureItem>(capture->slot, kIidItemClosedHandler, &on_item_closed,
                                                                "the end of the capture was not handled");
  hr = capture->item->add_Closed(closed, &token);
  closed->Release();
  if (FAILED(hr)) return fail(com_error(hr));

  hr = capture->frame_pool->CreateCaptureSession(capture->item.get(), capture->session.put());
  if (SUCCEEDED(hr) && !capture->session) hr = E_POINTER;
  if (FAILED(hr)) return fail(com_error(hr).context("creating the capture session"));

  set_cursor_capture(capture->session, cursor);

  hr = capture->session->StartCapture();
  if (FAILED(hr)) return fail(com_error(hr).context("starting the capture"));
  return capture;
}

Result<BgraFrame> wgc_grab_once(const WgcItem& item, bool cursor, const std::optional<CropRect>& crop) {
  auto capture = wgc_start(item, cursor, crop);
  if (!capture) return fail(std::move(capture).error());
  SharedFrame frame = wgc_wait_frame(*(*capture)->slot, kGrabTimeout);
  if (frame) {
    // Take the frame out of the slot so that, once the session is gone, this
    // is its only holder and the pixels can be taken over without a copy.
    std::lock_guard lock((*capture)->slot->lock);
    if ((*capture)->slot->latest == frame) (*capture)->slot->latest.reset();
  }
  wgc_close(**capture);
  capture->reset();
  if (!frame) return fail(Error("Windows.Graphics.Capture delivered no frame within 3 seconds"));
  if (frame.use_count() == 1) {
    // Made non-const by the capture; nobody else can see it any more.
    return std::move(const_cast<BgraFrame&>(*frame));
  }
  return BgraFrame(*frame);
}

SharedFrame wgc_wait_frame(FrameSlot& slot, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(slot.lock);
  for (;;) {
    if (slot.latest) return slot.latest;
    if (slot.closed.load()) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return nullptr;
    slot.wake.wait_for(lock, deadline - now);
  }
}

void wgc_publish_frame(FrameSlot& slot, SharedFrame frame) {
  SharedFrame previous;  // released outside the lock
  {
    std::lock_guard lock(slot.lock);
    previous = std::exchange(slot.latest, std::move(frame));
  }
  slot.wake.notify_all();
}

void wgc_close(CaptureSession& capture) {
  close_object(capture.session.get());
  close_object(capture.frame_pool.get());
  capture.slot.reset();
  capture.frame_pool.reset();
  capture.session.reset();
  capture.item.reset();
}

void wgc_on_frame_arrived(FrameSlot& slot, IDirect3D11CaptureFramePool* sender) {
  if (!sender) return;
  auto read = wgc_read_frame(slot, sender);
  if (!read) VEXLO_WARN(kWgcLogTarget, "a captured frame could not be read: " + read.error().joined());
}

void wgc_on_item_closed(FrameSlot& slot) {
  {
    // Set under the lock so that a waiter between its test of `closed` and
    // its wait cannot miss the notification.
    std::lock_guard lock(slot.lock);
    slot.closed.store(true);
  }
  slot.wake.notify_all();
}

Result<void> wgc_read_frame(FrameSlot& slot, IDirect3D11CaptureFramePool* pool) {
  ComRef<IDirect3D11CaptureFrame> frame;
  HRESULT hr = pool->TryGetNextFrame(frame.put());
  if (FAILED(hr)) return fail(com_error(hr));
  if (!frame) return {};  // already taken by an earlier call
  // The frame goes back to the pool on every path.
  struct CloseFrame {
    ComRef<IDirect3D11CaptureFrame>& frame;
    void now() {
      close_object(frame.get());
      frame.reset();
    }
    ~CloseFrame() { now(); }
  } close_frame{frame};

  SizeInt32 content{};
  hr = frame->get_ContentSize(&content);
  if (FAILED(hr)) return fail(com_error(hr));
  ComRef<IDirect3DSurface> surface;
  hr = frame->get_Surface(surface.put());
  if (SUCCEEDED(hr) && !surface) hr = E_POINTER;
  if (FAILED(hr)) return fail(com_error(hr));
  auto access = surface.query<IDirect3DDxgiInterfaceAccess>(kIidDirect3DDxgiInterfaceAccess, &hr);
  if (!access) return fail(com_error(hr));
  ComRef<ID3D11Texture2D> texture;
  hr = access->GetInterface(kIidD3D11Texture2D, texture.put_void());
  if (SUCCEEDED(hr) && !texture) hr = E_POINTER;
  if (FAILED(hr)) return fail(com_error(hr));
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);

  const CropRect sub = frame_sub_rect(desc.Width, desc.Height, {content.Width, content.Height}, slot.crop);
  std::optional<std::vector<uint8_t>> pixels;
  if (sub.width > 0 && sub.height > 0) {
    std::lock_guard lock(slot.device_lock);
    auto copied = copy_texture_region(slot.device, texture.get(), desc, sub);
    if (!copied) return fail(std::move(copied).error());
    pixels = std::move(*copied);
  }
  texture.reset();
  access.reset();
  surface.reset();
  close_frame.now();

  {
    std::lock_guard size_lock(slot.pool_size_lock);
    const CaptureSize pool_size{slot.pool_size.Width, slot.pool_size.Height};
    if (auto resized = frame_pool_resize(pool_size, {content.Width, content.Height})) {
      std::lock_guard device_lock(slot.device_lock);
      const SizeInt32 size{resized->width, resized->height};
      hr = pool->Recreate(slot.device.winrt_device.get(), kPixelFormatB8G8R8A8UIntNormalized, kFramePoolBuffers, size);
      if (FAILED(hr)) return fail(com_error(hr));
      slot.pool_size = size;
    }
  }

  if (pixels) wgc_publish_frame(slot, std::make_shared<BgraFrame>(BgraFrame{std::move(*pixels), sub.width, sub.height, {}}));
  return {};
}

}  // namespace vexlo
