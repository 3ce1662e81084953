#include "platform/win/winrt_runtime.h"

#include <mutex>

#include "platform/win/win_error.h"

namespace vexlo {
namespace {

using namespace winrt_abi;

struct RuntimeFunctions {
  RoGetActivationFactoryFn get_activation_factory = nullptr;
  WindowsCreateStringFn create_string = nullptr;
  WindowsDeleteStringFn delete_string = nullptr;
};

template <class Fn>
Fn lookup(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loaded once for the process's life and never unloaded (the runtime's
// objects outlive any one caller).
const RuntimeFunctions& runtime_functions() {
  static const RuntimeFunctions functions = [] {
    RuntimeFunctions f;
    HMODULE combase = LoadLibraryW(L"combase.dll");
    f.get_activation_factory = lookup<RoGetActivationFactoryFn>(combase, "RoGetActivationFactory");
    f.create_string = lookup<WindowsCreateStringFn>(combase, "WindowsCreateString");
    f.delete_string = lookup<WindowsDeleteStringFn>(combase, "WindowsDeleteString");
    // The multithreaded apartment stays alive for the whole process, so
    // runtime objects work from threads that never initialised COM.
    auto increment = lookup<CoIncrementMTAUsageFn>(combase, "CoIncrementMTAUsage");
    void* cookie = nullptr;
    if (!increment || FAILED(increment(&cookie))) {
      // Without it the calling thread joins the apartment (and stays in it).
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    return f;
  }();
  return functions;
}

}  // namespace

Error com_error(HRESULT result) { return Error(system_error_text(static_cast<DWORD>(result))); }

Result<ComRef<IUnknown>> activation_factory(const wchar_t* class_id, const GUID& iid) {
  const RuntimeFunctions& f = runtime_functions();
  if (!f.get_activation_factory || !f.create_string || !f.delete_string) {
    return fail(Error("this system has no Windows Runtime activation (RoGetActivationFactory)"));
  }
  HSTRING name = nullptr;
  HRESULT hr = f.create_string(class_id, static_cast<UINT32>(wcslen(class_id)), &name);
  if (FAILED(hr)) return fail(com_error(hr));
  ComRef<IUnknown> factory;
  hr = f.get_activation_factory(name, iid, factory.put_void());
  f.delete_string(name);
  if (FAILED(hr)) return fail(com_error(hr));
  if (!factory) return fail(com_error(E_POINTER));
  return factory;
}

Result<CreateDirect3D11DeviceFromDXGIDeviceFn> d3d11_interop_function() {
  static const CreateDirect3D11DeviceFromDXGIDeviceFn function =
      lookup<CreateDirect3D11DeviceFromDXGIDeviceFn>(LoadLibraryW(L"d3d11.dll"), "CreateDirect3D11DeviceFromDXGIDevice");
  if (!function) return fail(Error("d3d11.dll has no CreateDirect3D11DeviceFromDXGIDevice"));
  return function;
}

}  // namespace vexlo
