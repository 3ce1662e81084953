/*
 * Decodes an image held in memory to RGBA through the Windows Imaging Component. A memory stream
 * feeds a decoder, and the decoder's first frame goes through a format converter to 32-bit BGRA.
 * The copied pixels then have blue and red swapped. COM is initialised for the call and
 * uninitialised on return when that initialisation succeeded. jpeg_options_honoured is false when
 * ntdll exports wine_get_version, that is under Wine.
 */
#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>

#include "support/decode.h"

using Microsoft::WRL::ComPtr;

namespace vexlo::test {
namespace {

Error com_error(const char* what, HRESULT hr) {
  char text[64];
  std::snprintf(text, sizeof text, "%s failed: 0x%08lX", what, static_cast<unsigned long>(hr));
  return Error(text);
}

}  // namespace

Result<RgbaBitmap> decode_image(std::span<const uint8_t> bytes) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // SUCCEEDED also covers S_FALSE, when COM was already initialised on this thread, and each
  // successful CoInitializeEx needs its own CoUninitialize. A failure, such as a different
  // apartment model, skips it.
  struct Uninit {
    HRESULT init;
    ~Uninit() {
      if (SUCCEEDED(init)) CoUninitialize();
    }
  } uninit{init};
  // The work sits in a lambda so that every COM pointer is released when the lambda returns,
  // before uninit's destructor calls CoUninitialize.
  auto decode = [&]() -> Result<RgbaBitmap> {
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
    if (FAILED(hr)) return fail(com_error("CoCreateInstance", hr));
    ComPtr<IWICStream> stream;
    hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) {
      hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    }
    if (FAILED(hr)) return fail(com_error("IWICStream", hr));
    ComPtr<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
    if (FAILED(hr)) return fail(com_error("CreateDecoderFromStream", hr));
    ComPtr<IWICBitmapFrameDecode> frame;
    hr = decoder->GetFrame(0, &frame);
    if (FAILED(hr)) return fail(com_error("GetFrame", hr));
    ComPtr<IWICFormatConverter> converter;
    hr = factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(hr)) {
      hr = converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                 WICBitmapPaletteTypeCustom);
    }
    if (FAILED(hr)) return fail(com_error("IWICFormatConverter", hr));
    UINT width = 0, height = 0;
    converter->GetSize(&width, &height);
    // Four bytes a pixel and rows packed with no padding (stride width*4): a 3x2 image takes 24
    // bytes.
    RgbaBitmap out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(out.pixels.size()), out.pixels.data());
    if (FAILED(hr)) return fail(com_error("CopyPixels", hr));
    // Swapping bytes 0 and 2 of each pixel turns BGRA into RGBA.
    for (size_t i = 0; i < out.pixels.size(); i += 4) std::swap(out.pixels[i], out.pixels[i + 2]);
    return out;
  };
  return decode();
}

bool jpeg_options_honoured() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

}  // namespace vexlo::test
