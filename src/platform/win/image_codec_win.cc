// Image encoders of the Windows build: the Windows Imaging Component's PNG
// and JPEG encoders, writing into memory.
#include <windows.h>
#include <ocidl.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "platform/win/win_error.h"

using Microsoft::WRL::ComPtr;

namespace vexlo {
namespace {

// COM for the calling thread for the length of one encoding; a thread that
// already runs COM in another apartment keeps it.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

// An encoder option; options that this system's encoder does not know are
// left at its default, which is why the result is not checked.
void set_option(IPropertyBag2* options, const wchar_t* name, VARIANT value) {
  PROPBAG2 option{};
  option.pstrName = const_cast<LPOLESTR>(name);
  options->Write(1, &option, &value);
}

VARIANT byte_variant(BYTE value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI1;
  v.bVal = value;
  return v;
}

VARIANT float_variant(float value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R4;
  v.fltVal = value;
  return v;
}

struct Pixels {
  GUID format;
  UINT stride;
  std::vector<uint8_t> bytes;
};

// Encodes one frame of pixels into a file of the container format, with the
// options applied to the frame before it starts.
template <class SetOptions>
Result<std::vector<uint8_t>> wic_encode(const GUID& container, const char* kind, uint32_t width, uint32_t height,
                                        Pixels pixels, SetOptions set_options) {
  const std::string what = std::string("the ") + kind + " encoder";
  ComScope com;
  if (!com.usable()) return fail(hresult_error("CoInitializeEx", com.result()));
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
  if (FAILED(hr)) return fail(hresult_error("creating the imaging factory", hr));
  ComPtr<IStream> stream;
  hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) return fail(hresult_error("CreateStreamOnHGlobal", hr));
  ComPtr<IWICBitmapEncoder> encoder;
  hr = factory->CreateEncoder(container, nullptr, &encoder);
  if (FAILED(hr)) return fail(hresult_error("creating " + what, hr));
  hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
  if (FAILED(hr)) return fail(hresult_error("starting " + what, hr));
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  hr = encoder->CreateNewFrame(&frame, &options);
  if (FAILED(hr)) return fail(hresult_error("creating a frame of " + what, hr));
  if (options) set_options(options.Get());
  hr = frame->Initialize(options.Get());
  if (FAILED(hr)) return fail(hresult_error("starting a frame of " + what, hr));
  hr = frame->SetSize(width, height);
  if (FAILED(hr)) return fail(hresult_error("setting the size in " + what, hr));
  WICPixelFormatGUID format = pixels.format;
  hr = frame->SetPixelFormat(&format);
  if (FAILED(hr)) return fail(hresult_error("setting the pixel format in " + what, hr));
  if (!IsEqualGUID(format, pixels.format)) return fail(Error(what + " does not take the picture's pixel format"));
  hr = frame->WritePixels(height, pixels.stride, static_cast<UINT>(pixels.bytes.size()), pixels.bytes.data());
  if (FAILED(hr)) return fail(hresult_error("writing pixels to " + what, hr));
  hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  if (FAILED(hr)) return fail(hresult_error("finishing " + what, hr));

  STATSTG stat{};
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return fail(hresult_error("reading the encoded size", hr));
  HGLOBAL memory = nullptr;
  hr = GetHGlobalFromStream(stream.Get(), &memory);
  if (FAILED(hr)) return fail(hresult_error("GetHGlobalFromStream", hr));
  const size_t size = static_cast<size_t>(stat.cbSize.QuadPart);
  const auto* data = static_cast<const uint8_t*>(GlobalLock(memory));
  if (!data && size) return fail(last_error("GlobalLock"));
  std::vector<uint8_t> out(data, data + size);
  GlobalUnlock(memory);
  return out;
}

Error empty_picture_error() { return Error("cannot encode a picture without pixels"); }

bool fits_wic(const RgbaBitmap& bitmap, size_t bytes_per_pixel) {
  return bitmap.width > 0 && bitmap.height > 0 && uint64_t{bitmap.width} * bitmap.height * bytes_per_pixel < 0xffffffffull;
}

}  // namespace

Result<std::vector<uint8_t>> png_file_bytes(const RgbaBitmap& bitmap, PngCompression compression) {
  if (!fits_wic(bitmap, 4)) return fail(empty_picture_error());
  Pixels pixels{GUID_WICPixelFormat32bppBGRA, bitmap.width * 4, bitmap.pixels};
  for (size_t i = 0; i < pixels.bytes.size(); i += 4) std::swap(pixels.bytes[i], pixels.bytes[i + 2]);
  // WIC has no compression level for PNG; the row filter is the knob it has.
  const BYTE filter = compression == PngCompression::Fast ? WICPngFilterNone : WICPngFilterAdaptive;
  return wic_encode(GUID_ContainerFormatPng, "PNG", bitmap.width, bitmap.height, std::move(pixels),
                    [&](IPropertyBag2* options) { set_option(options, L"FilterOption", byte_variant(filter)); });
}

Result<std::vector<uint8_t>> jpeg_file_bytes(const RgbaBitmap& bitmap, uint8_t quality) {
  if (!fits_wic(bitmap, 3)) return fail(empty_picture_error());
  // Blue, green, red: the alpha byte is dropped, never blended.
  Pixels pixels{GUID_WICPixelFormat24bppBGR, bitmap.width * 3, {}};
  pixels.bytes.resize(size_t{bitmap.width} * bitmap.height * 3);
  for (size_t from = 0, to = 0; from < bitmap.pixels.size(); from += 4, to += 3) {
    pixels.bytes[to] = bitmap.pixels[from + 2];
    pixels.bytes[to + 1] = bitmap.pixels[from + 1];
    pixels.bytes[to + 2] = bitmap.pixels[from];
  }
  return wic_encode(GUID_ContainerFormatJpeg, "JPEG", bitmap.width, bitmap.height, std::move(pixels),
                    [&](IPropertyBag2* options) {
                      set_option(options, L"ImageQuality", float_variant(quality / 100.0f));
                      set_option(options, L"JpegYCrCbSubsampling", byte_variant(WICJpegYCrCbSubsampling444));
                    });
}

}  // namespace vexlo
