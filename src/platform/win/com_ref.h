// An owning reference to a COM object: Release on destruction, AddRef on
// copy. Interfaces are queried by explicit identifier, so the interfaces we
// declare ourselves need no compiler-specific uuid attribute.
#pragma once

#include <windows.h>

#include <utility>

namespace vexlo {

template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller already owns.
  static ComRef adopt(T* raw) {
    ComRef ref;
    ref.raw_ = raw;
    return ref;
  }
  ComRef(const ComRef& other) : raw_(other.raw_) {
    if (raw_) raw_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (T* raw = std::exchange(raw_, nullptr)) raw->Release();
  }
  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  // For out-parameters: releases what is held and hands out the slot.
  T** put() {
    reset();
    return &raw_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  // The same object through another interface; empty when it lacks it
  // (`result` then holds the failure).
  template <class U>
  ComRef<U> query(const GUID& iid, HRESULT* result = nullptr) const {
    ComRef<U> other;
    const HRESULT hr = raw_ ? raw_->QueryInterface(iid, other.put_void()) : E_POINTER;
    if (result) *result = hr;
    if (FAILED(hr)) other.reset();
    return other;
  }

 private:
  T* raw_ = nullptr;
};

}  // namespace vexlo
