// The Direct3D side of a screen capture: the device the capture renders
// into, and the copy of a captured texture into a tightly packed BGRA
// buffer through a cached staging texture.
#pragma once

#include <windows.h>

#include <d3d11.h>
#include <d3d11_4.h>

#include <cstdint>
#include <vector>

#include "platform/capture_geometry.h"
#include "platform/win/com_ref.h"
#include "platform/win/winrt_capture_abi.h"
#include "result.h"

namespace vexlo {

// One capture session's device. Not thread-safe: the session guards it with
// a lock (the immediate context and the staging cache are shared by every
// frame handler).
struct CaptureDevice {
  ComRef<ID3D11Device> device;
  ComRef<ID3D11DeviceContext> context;
  ComRef<winrt_abi::IDirect3DDevice> winrt_device;  // what the frame pool renders with
  ComRef<ID3D11Texture2D> staging;                   // cached; empty until the first frame
  uint32_t staging_width = 0;
  uint32_t staging_height = 0;
};

// D3D11CreateDevice for one driver type (hardware or WARP) with BGRA
// support and the system's default feature levels.
Result<ComRef<ID3D11Device>> create_d3d_device(D3D_DRIVER_TYPE driver_type);

// A hardware device, else a WARP one ("creating the Direct3D device" over
// WARP's error), with its immediate context and its Windows Runtime twin.
// The device's multithread protection is on (where the system offers it).
Result<CaptureDevice> create_capture_device();

// The capture system's worker threads use the device as well as ours: its
// own lock keeps them from meeting inside the immediate context. False when
// the device does not offer it (it then goes on unprotected).
bool enable_multithread_protection(CaptureDevice& capture);

// The CPU-readable texture of that size in the source's format: the cached
// one when its size matches, else a new one that replaces it.
Result<ComRef<ID3D11Texture2D>> create_staging_texture(CaptureDevice& device, uint32_t width, uint32_t height,
                                                       const D3D11_TEXTURE2D_DESC& source);

// The sub-rectangle of `texture` (described by `desc`) as rows of
// sub.width * 4 bytes, top-down, without padding. `sub` lies inside the
// texture and is not empty. The caller holds the device's lock.
Result<std::vector<uint8_t>> copy_texture_region(CaptureDevice& device, ID3D11Texture2D* texture,
                                                 const D3D11_TEXTURE2D_DESC& desc, const CropRect& sub);

}  // namespace vexlo
