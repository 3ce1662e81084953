// The Windows Runtime as the capture reaches it: its functions are looked
// up when first needed, so a system without them (Wine, older Windows) fails
// the capture with a message instead of refusing to start the program.
#pragma once

#include <windows.h>

#include <string>

#include "error.h"
#include "platform/win/com_ref.h"
#include "platform/win/winrt_capture_abi.h"
#include "result.h"

namespace vexlo {

// A failed HRESULT as an error whose message is the system's text for it.
Error com_error(HRESULT result);

// The activation factory (or statics) of a runtime class through the
// interface `iid`. Joins the process's multithreaded apartment first, so
// any thread may call this and use what it returns.
Result<ComRef<IUnknown>> activation_factory(const wchar_t* class_id, const GUID& iid);

template <class T>
Result<ComRef<T>> activation_factory_as(const wchar_t* class_id, const GUID& iid) {
  auto factory = activation_factory(class_id, iid);
  if (!factory) return fail(std::move(factory).error());
  // activation_factory asked for `iid`, so the object is a T.
  T* raw = reinterpret_cast<T*>(factory->get());
  raw->AddRef();
  return ComRef<T>::adopt(raw);
}

// CreateDirect3D11DeviceFromDXGIDevice of d3d11.dll, or an error naming it
// when this system's d3d11.dll lacks it.
Result<winrt_abi::CreateDirect3D11DeviceFromDXGIDeviceFn> d3d11_interop_function();

}  // namespace vexlo
