// What this Windows system offers the recording path: the Windows.Graphics.
// Capture classes (absent under Wine) and an H.264 encoder for Media
// Foundation (absent under Wine). Tests assert the success path where both
// are there, and the refusal elsewhere.
#pragma once

#include <windows.h>

#include "platform/win/mf_library.h"
#include "platform/win/wgc.h"
#include "platform/win/winrt_runtime.h"

namespace vexlo::test {

inline bool capture_classes_registered() {
  return activation_factory(winrt_abi::kGraphicsCaptureSessionClass, winrt_abi::kIidGraphicsCaptureSessionStatics)
      .ok();
}

inline bool h264_encoder_registered() {
  auto loaded = media_foundation();
  if (!loaded) return false;
  const MediaFoundationApi& mf = **loaded;
  if (FAILED(mf.startup(0x00020070, MFSTARTUP_FULL))) return false;
  const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
  IMFActivate** found = nullptr;
  UINT32 count = 0;
  const HRESULT hr = mf.enum_transforms(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_ALL, nullptr, &output, &found, &count);
  for (UINT32 i = 0; i < count; ++i) found[i]->Release();
  CoTaskMemFree(found);
  mf.shutdown();
  return SUCCEEDED(hr) && count > 0;
}

// Whether a program that declares long paths in its manifest (both of ours)
// gets them here: the system knows long paths (RtlAreLongPathsEnabled, absent
// under Wine) and has them turned on. This test program has no manifest, so
// it asks the system's setting rather than its own state.
inline bool long_paths_for_declaring_programs() {
  if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlAreLongPathsEnabled")) return false;
  DWORD enabled = 0;
  DWORD size = sizeof enabled;
  return RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem", L"LongPathsEnabled",
                      RRF_RT_REG_DWORD, nullptr, &enabled, &size) == ERROR_SUCCESS &&
         enabled == 1;
}

}  // namespace vexlo::test
