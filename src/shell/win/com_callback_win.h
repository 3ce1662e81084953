// COM callback objects made from a function, for the handler interfaces
// that the WebView2 runtime calls (each has IUnknown's methods and one
// Invoke). Reference-counted; the runtime may call them from its thread of
// choice, which for WebView2 is the thread that created the web view.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

#include "platform/win/com_ref.h"

namespace vexlo {

template <class Interface, class... Args>
class ComCallback final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static ComRef<Interface> make(const GUID& iid, Function function) {
    return ComRef<Interface>::adopt(new ComCallback(iid, std::move(function)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
    if (!result) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *result = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_ ? function_(args...) : S_OK; }

 private:
  ComCallback(const GUID& iid, Function function) : iid_(iid), function_(std::move(function)) {}
  virtual ~ComCallback() = default;

  const GUID iid_;
  Function function_;
  std::atomic<ULONG> references_{1};
};

}  // namespace vexlo
