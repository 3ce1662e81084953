// The few Windows Runtime interfaces of screen capture that the MinGW
// headers do not declare, written from their documented definitions: the
// interface identifiers and the method order of each vtable (after
// IUnknown's three methods, and IInspectable's three for runtime
// interfaces). Only what the capture uses is declared; a method we never
// call keeps its slot with a loose parameter type.
#pragma once

#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>
#include <eventtoken.h>
#include <hstring.h>
#include <inspectable.h>

namespace vexlo::winrt_abi {

// Windows.Graphics.SizeInt32.
struct SizeInt32 {
  INT32 Width;
  INT32 Height;
};

// Windows.Graphics.DirectX.DirectXPixelFormat.B8G8R8A8UIntNormalized.
inline constexpr INT32 kPixelFormatB8G8R8A8UIntNormalized = 87;

// Runtime class names for activation_factory, which turns each into an HSTRING of wcslen
// characters before the lookup, so they must match the registered class names exactly.
inline constexpr wchar_t kGraphicsCaptureSessionClass[] = L"Windows.Graphics.Capture.GraphicsCaptureSession";
inline constexpr wchar_t kGraphicsCaptureItemClass[] = L"Windows.Graphics.Capture.GraphicsCaptureItem";
inline constexpr wchar_t kFramePoolClass[] = L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";

// {3628E81B-3CAC-4C60-B7F4-23CE0E0C3356}
inline constexpr GUID kIidGraphicsCaptureItemInterop = {
    0x3628e81b, 0x3cac, 0x4c60, {0xb7, 0xf4, 0x23, 0xce, 0x0e, 0x0c, 0x33, 0x56}};
// {79C3F95B-31F7-4EC2-A464-632EF5D30760}
inline constexpr GUID kIidGraphicsCaptureItem = {
    0x79c3f95b, 0x31f7, 0x4ec2, {0xa4, 0x64, 0x63, 0x2e, 0xf5, 0xd3, 0x07, 0x60}};
// {2224A540-5974-49AA-B232-0882536F4CB5}
inline constexpr GUID kIidGraphicsCaptureSessionStatics = {
    0x2224a540, 0x5974, 0x49aa, {0xb2, 0x32, 0x08, 0x82, 0x53, 0x6f, 0x4c, 0xb5}};
// {814E42A9-F70F-4AD7-939B-FDDCC6EB880D}
inline constexpr GUID kIidGraphicsCaptureSession = {
    0x814e42a9, 0xf70f, 0x4ad7, {0x93, 0x9b, 0xfd, 0xdc, 0xc6, 0xeb, 0x88, 0x0d}};
// {2C39AE40-7D2E-5044-804E-8B6799D4CF9E}
inline constexpr GUID kIidGraphicsCaptureSession2 = {
    0x2c39ae40, 0x7d2e, 0x5044, {0x80, 0x4e, 0x8b, 0x67, 0x99, 0xd4, 0xcf, 0x9e}};
// {F2CDD966-22AE-5EA1-9596-3A289344C3BE}
inline constexpr GUID kIidGraphicsCaptureSession3 = {
    0xf2cdd966, 0x22ae, 0x5ea1, {0x95, 0x96, 0x3a, 0x28, 0x93, 0x44, 0xc3, 0xbe}};
// {589B103F-6BBC-5DF5-A991-02E28B3B66D5}
inline constexpr GUID kIidFramePoolStatics2 = {
    0x589b103f, 0x6bbc, 0x5df5, {0xa9, 0x91, 0x02, 0xe2, 0x8b, 0x3b, 0x66, 0xd5}};
// {24EB6D22-1975-422E-82E7-780DBD8DDF24}
inline constexpr GUID kIidFramePool = {0x24eb6d22, 0x1975, 0x422e, {0x82, 0xe7, 0x78, 0x0d, 0xbd, 0x8d, 0xdf, 0x24}};
// {FA50C623-38DA-4B32-ACF3-FA9734AD800E}
inline constexpr GUID kIidCaptureFrame = {0xfa50c623, 0x38da, 0x4b32, {0xac, 0xf3, 0xfa, 0x97, 0x34, 0xad, 0x80, 0x0e}};
// Windows.Foundation.IClosable {30D5A829-7FA4-4026-83BB-D75BAE4EA99E}
inline constexpr GUID kIidClosable = {0x30d5a829, 0x7fa4, 0x4026, {0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e}};
// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice {A37624AB-8D5F-4650-9D3E-9EAE3D9BC670}
inline constexpr GUID kIidDirect3DDevice = {
    0xa37624ab, 0x8d5f, 0x4650, {0x9d, 0x3e, 0x9e, 0xae, 0x3d, 0x9b, 0xc6, 0x70}};
// {A9B3D012-3DF2-4EE3-B8D1-8695F457D3C1}
inline constexpr GUID kIidDirect3DDxgiInterfaceAccess = {
    0xa9b3d012, 0x3df2, 0x4ee3, {0xb8, 0xd1, 0x86, 0x95, 0xf4, 0x57, 0xd3, 0xc1}};
// TypedEventHandler<Direct3D11CaptureFramePool, Object> {51A947F7-79CF-5A3E-A3A5-1289CFA6DFE8}
inline constexpr GUID kIidFrameArrivedHandler = {
    0x51a947f7, 0x79cf, 0x5a3e, {0xa3, 0xa5, 0x12, 0x89, 0xcf, 0xa6, 0xdf, 0xe8}};
// TypedEventHandler<GraphicsCaptureItem, Object> {E9C610C0-A68C-5BD9-8021-8589346EEEE2}
inline constexpr GUID kIidItemClosedHandler = {
    0xe9c610c0, 0xa68c, 0x5bd9, {0x80, 0x21, 0x85, 0x89, 0x34, 0x6e, 0xee, 0xe2}};
// IAgileObject {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}: callable from any apartment.
inline constexpr GUID kIidAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
// IDXGIDevice {54EC77FA-1377-44E6-8C32-88FD5F44C84C}
inline constexpr GUID kIidDxgiDevice = {0x54ec77fa, 0x1377, 0x44e6, {0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c}};
// ID3D11Texture2D {6F15AAF2-D208-4E89-9AB4-489535D34F9C}
inline constexpr GUID kIidD3D11Texture2D = {
    0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};

// Declared ahead so that the handlers' Invoke signatures can name their senders before these
// vtables are laid out below.
struct IGraphicsCaptureItem;
struct IGraphicsCaptureSession;
struct IDirect3D11CaptureFramePool;

// Windows.Foundation.IClosable.
struct IClosable : IInspectable {
  // Reached from a runtime object by QueryInterface with kIidClosable; Close is its only slot
  // after IInspectable's three.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice.
struct IDirect3DDevice : IInspectable {
  // The frame pool's Recreate and CreateFreeThreaded take this interface; it is reached with
  // kIidDirect3DDevice from the IInspectable that CreateDirect3D11DeviceFromDXGIDeviceFn yields.
  virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DSurface.
struct IDirect3DSurface : IInspectable {
  // get_Description takes void*, so no description layout is declared here and its result must not
  // be read through this header.
  virtual HRESULT STDMETHODCALLTYPE get_Description(void* value) = 0;
};

// The classic COM side of a runtime Direct3D object: its DXGI interfaces.
struct IDirect3DDxgiInterfaceAccess : IUnknown {
  // Derives from IUnknown alone, so GetInterface is the fourth vtable slot; the iid names the DXGI
  // or Direct3D 11 interface wanted, such as kIidD3D11Texture2D or kIidDxgiDevice.
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** result) = 0;
};

// TypedEventHandler<Direct3D11CaptureFramePool, Object>.
struct IFrameArrivedHandler : IUnknown {
  // The program implements this delegate and passes it to add_FrameArrived; as a delegate it has
  // no IInspectable methods, so Invoke is the fourth slot and QueryInterface must answer
  // kIidFrameArrivedHandler.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IDirect3D11CaptureFramePool* sender, IInspectable* args) = 0;
};

// TypedEventHandler<GraphicsCaptureItem, Object>.
struct IItemClosedHandler : IUnknown {
  // Same delegate shape as the frame handler, registered with add_Closed; sender is the item whose
  // source went away.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IGraphicsCaptureItem* sender, IInspectable* args) = 0;
};

// The activation factory of GraphicsCaptureItem, for desktop windows and monitors.
struct IGraphicsCaptureItemInterop : IUnknown {
  // Obtained from the GraphicsCaptureItem class's activation factory through
  // kIidGraphicsCaptureItemInterop; result receives the interface named by iid, such as
  // kIidGraphicsCaptureItem.
  virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid, void** result) = 0;
};

struct IGraphicsCaptureItem : IInspectable {
  // The HSTRING written here belongs to the caller, who releases it with WindowsDeleteString.
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
  // The token written here is the only way to unregister: remove_Closed must get the same value.
  virtual HRESULT STDMETHODCALLTYPE add_Closed(IItemClosedHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken token) = 0;
};

struct IGraphicsCaptureSessionStatics : IInspectable {
  // boolean is a one-byte runtime type, not the four-byte BOOL, so the result must be read into a
  // boolean.
  virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) = 0;
};

struct IGraphicsCaptureSession : IInspectable {
  // Starts delivering frames to the pool that created this session through CreateCaptureSession.
  virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};

// Reached by QueryInterface with kIidGraphicsCaptureSession2; a runtime without it answers
// E_NOINTERFACE, and the cursor setting then stays at its default.
struct IGraphicsCaptureSession2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};

// Reached with kIidGraphicsCaptureSession3; like Session2, an older runtime may not offer it, so a
// failed query leaves the border at its default.
struct IGraphicsCaptureSession3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
};

struct IDirect3D11CaptureFrame : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Surface(IDirect3DSurface** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(INT64* value) = 0;  // TimeSpan, 100 ns
  // The content's size in this frame, which can differ from the size the pool was created or
  // recreated with when the captured item changes size.
  virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};

struct IDirect3D11CaptureFramePool : IInspectable {
  // Takes the same device, format (such as kPixelFormatB8G8R8A8UIntNormalized), buffer count and
  // size as CreateFreeThreaded, with SizeInt32 passed by value in one argument.
  virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device, INT32 pixel_format, INT32 buffers,
                                             SizeInt32 size) = 0;
  // Can succeed with a null frame when none is waiting, so the result must be checked as well as
  // the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** result) = 0;
  // The returned token must be kept for remove_FrameArrived; a handler left registered keeps
  // receiving frames.
  virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IFrameArrivedHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken token) = 0;
  // Binds the item to this pool: the returned session's frames arrive in this pool's buffers.
  virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                         IGraphicsCaptureSession** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};

struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
  // A free-threaded pool calls its FrameArrived handlers on worker threads rather than through a
  // dispatcher queue, so a handler must not depend on the thread that created the pool.
  virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device, INT32 pixel_format, INT32 buffers,
                                                       SizeInt32 size, IDirect3D11CaptureFramePool** result) = 0;
};

// Exports looked up at run time: systems without them (older Windows,
// Wine) fail the operation that needs them instead of the program's start.
using CreateDirect3D11DeviceFromDXGIDeviceFn = HRESULT(WINAPI*)(IDXGIDevice* device, IInspectable** result);
using RoGetActivationFactoryFn = HRESULT(WINAPI*)(HSTRING class_id, REFIID iid, void** factory);
using WindowsCreateStringFn = HRESULT(WINAPI*)(LPCWSTR text, UINT32 length, HSTRING* result);
using WindowsDeleteStringFn = HRESULT(WINAPI*)(HSTRING text);
using CoIncrementMTAUsageFn = HRESULT(WINAPI*)(void** cookie);

}  // namespace vexlo::winrt_abi
