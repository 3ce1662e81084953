/*
 * Creates the Direct3D device that a capture session renders into and copies captured textures out
 * to the CPU. create_capture_device tries a hardware device, then WARP. It then takes the
 * immediate context, turns on the device's multithread lock and wraps the DXGI device as a Windows
 * Runtime device through the interop function, which the frame pool needs. copy_texture_region
 * goes through create_staging_texture, which keeps one staging texture cached in the
 * CaptureDevice. So every use of one device must be serialized by its caller.
 */
#include "platform/win/wgc_device.h"

#include <cstring>

#include "platform/win/winrt_runtime.h"

namespace vexlo {

using namespace winrt_abi;

// No adapter is given, so the driver type alone picks the device, and the null feature-level list
// takes the system defaults.
Result<ComRef<ID3D11Device>> create_d3d_device(D3D_DRIVER_TYPE driver_type) {
  ComRef<ID3D11Device> device;
  const HRESULT hr = D3D11CreateDevice(nullptr, driver_type, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                       D3D11_SDK_VERSION, device.put(), nullptr, nullptr);
  if (FAILED(hr)) return fail(com_error(hr));
  // A success code with no device is reported on its own, so callers can always dereference the
  // result.
  if (!device) return fail(Error("D3D11CreateDevice returned no device"));
  return device;
}

namespace {

// IID_ID3D11Multithread, which MinGW's import libraries do not define.
constexpr GUID kIidD3D11Multithread = {0x9b7e4e00, 0x342c, 0x4106, {0xa1, 0x9f, 0x4f, 0x27, 0x04, 0xf6, 0x89, 0xf0}};

Result<CaptureDevice> create_capture_device_unlabelled() {
  auto device = create_d3d_device(D3D_DRIVER_TYPE_HARDWARE);
  // Only WARP's error reaches the caller when both attempts fail.
  if (!device) device = create_d3d_device(D3D_DRIVER_TYPE_WARP);  // the hardware error is dropped
  if (!device) return fail(std::move(device).error());

  CaptureDevice capture;
  capture.device = *device;
  capture.device->GetImmediateContext(capture.context.put());
  // GetImmediateContext returns no HRESULT, so an empty pointer is the only sign of failure.
  if (!capture.context) return fail(Error("the Direct3D device has no immediate context"));
  // The result is ignored: without the lock the device still works, only unprotected.
  enable_multithread_protection(capture);

  HRESULT hr = S_OK;
  // The interop function takes the DXGI view of the device, not the ID3D11Device itself.
  auto dxgi = capture.device.query<IDXGIDevice>(kIidDxgiDevice, &hr);
  if (!dxgi) return fail(com_error(hr));
  auto interop = d3d11_interop_function();
  if (!interop) return fail(std::move(interop).error());
  ComRef<IInspectable> inspectable;
  // The interop function hands back an IInspectable, which is then queried for the IDirect3DDevice
  // that the frame pool takes.
  hr = (*interop)(dxgi.get(), inspectable.put());
  if (FAILED(hr)) return fail(com_error(hr));
  if (!inspectable) return fail(Error("CreateDirect3D11DeviceFromDXGIDevice returned nothing"));
  capture.winrt_device = inspectable.query<IDirect3DDevice>(kIidDirect3DDevice, &hr);
  if (!capture.winrt_device) return fail(com_error(hr));
  return capture;
}

}  // namespace

// Asks the immediate context first and falls back to the device itself.
bool enable_multithread_protection(CaptureDevice& capture) {
  auto multithread = capture.context.query<ID3D11Multithread>(kIidD3D11Multithread);
  if (!multithread) multithread = capture.device.query<ID3D11Multithread>(kIidD3D11Multithread);
  if (!multithread) return false;
  multithread->SetMultithreadProtected(TRUE);
  return true;
}

Result<CaptureDevice> create_capture_device() {
  auto capture = create_capture_device_unlabelled();
  // The context is added only here, so the inner helpers' errors carry no label of their own.
  if (!capture) return fail(std::move(capture).error().context("creating the Direct3D device"));
  return capture;
}

Result<ComRef<ID3D11Texture2D>> create_staging_texture(CaptureDevice& device, uint32_t width, uint32_t height,
                                                       const D3D11_TEXTURE2D_DESC& source) {
  // The cache is keyed on width and height alone.
  if (device.staging && device.staging_width == width && device.staging_height == height) return device.staging;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  // Format and sample description come from the source, because CopySubresourceRegion needs
  // compatible textures.
  desc.Format = source.Format;
  desc.SampleDesc = source.SampleDesc;
  // A staging texture with CPU read access and no bind flags is what Map with D3D11_MAP_READ
  // accepts.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ComRef<ID3D11Texture2D> texture;
  const HRESULT hr = device.device->CreateTexture2D(&desc, nullptr, texture.put());
  if (FAILED(hr)) return fail(com_error(hr));
  if (!texture) return fail(Error("CreateTexture2D returned nothing"));
  // The new texture replaces the cached one; the old one is released with its last ComRef.
  device.staging = texture;
  device.staging_width = width;
  device.staging_height = height;
  return texture;
}

Result<std::vector<uint8_t>> copy_texture_region(CaptureDevice& device, ID3D11Texture2D* texture,
                                                 const D3D11_TEXTURE2D_DESC& desc, const CropRect& sub) {
  auto staging = create_staging_texture(device, sub.width, sub.height, desc);
  if (!staging) return fail(std::move(staging).error());
  // D3D11_BOX ends are exclusive: sub {x 10, y 20, width 100, height 50} gives columns 10..110,
  // rows 20..70 and depth 0..1.
  const D3D11_BOX box{sub.x, sub.y, 0, sub.x + sub.width, sub.y + sub.height, 1};
  device.context->CopySubresourceRegion(staging->get(), 0, 0, 0, 0, texture, 0, &box);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Without the do-not-wait flag, Map blocks until the GPU has finished the copy above.
  const HRESULT hr = device.context->Map(staging->get(), 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) return fail(com_error(hr));
  // Four bytes per pixel; mapped rows are RowPitch apart. For example, width 100 gives 400-byte
  // rows out of a RowPitch of perhaps 512, and the padding is dropped.
  const size_t row_bytes = size_t{sub.width} * 4;
  std::vector<uint8_t> pixels(row_bytes * sub.height);
  const auto* source = static_cast<const uint8_t*>(mapped.pData);
  for (uint32_t row = 0; row < sub.height; ++row) {
    std::memcpy(pixels.data() + row * row_bytes, source + size_t{row} * mapped.RowPitch, row_bytes);
  }
  // Reached only after a successful Map, so every mapped texture is unmapped.
  device.context->Unmap(staging->get(), 0);
  return pixels;
}

}  // namespace vexlo
