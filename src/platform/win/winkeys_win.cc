// The PrintScreen switch of Windows: HKCU "Control Panel\Keyboard",
// value "PrintScreenKeyForSnippingEnabled".
#include "app/winkeys.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "log.h"
#include "platform/win/win_error.h"

namespace vexlo {
namespace {

constexpr wchar_t kKeyboardKey[] = L"Control Panel\\Keyboard";
constexpr wchar_t kSnippingValue[] = L"PrintScreenKeyForSnippingEnabled";

// The registry type constants that winkeys.h declares must equal Windows' own, so
// decode_printscreen_value can take the raw type as stored.
static_assert(kRegSz == REG_SZ && kRegExpandSz == REG_EXPAND_SZ && kRegBinary == REG_BINARY &&
              kRegDword == REG_DWORD && kRegDwordBigEndian == REG_DWORD_BIG_ENDIAN && kRegMultiSz == REG_MULTI_SZ &&
              kRegQword == REG_QWORD);

// RegCloseKey runs when a KeyHandle goes out of scope, on every return path.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

struct RawValue {
  DWORD type = REG_NONE;
  std::string bytes;
};

// The value's type and bytes as stored; nullopt when missing or unreadable.
std::optional<RawValue> read_raw_value(HKEY key, const wchar_t* name) {
  RawValue value;
  DWORD size = 0;
  // The first call passes no buffer and only learns the type and the size in bytes.
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  // The value may grow between the two calls; ask again with the new size.
  for (int attempt = 0; status == ERROR_SUCCESS && attempt < 4; ++attempt) {
    value.bytes.resize(size);
    DWORD got = size;
    status = RegQueryValueExW(key, name, nullptr, &value.type,
                              reinterpret_cast<BYTE*>(value.bytes.data()), &got);
    if (status == ERROR_SUCCESS) {
      // got may be smaller than size, so the buffer is trimmed to the bytes actually stored.
      value.bytes.resize(got);
      return value;
    }
    if (status == ERROR_MORE_DATA) {
      size = got;
      status = ERROR_SUCCESS;
    }
  }
  // A missing value, any other error, or a value that keeps growing for four attempts gives none.
  return std::nullopt;
}

}  // namespace

PrintScreenHolder windows_holds_printscreen() {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKeyboardKey, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    // A missing or unreadable key is Undetermined, not off.
    return PrintScreenHolder::Undetermined;
  }
  const KeyHandle key(opened);
  const std::optional<RawValue> value = read_raw_value(key.get(), kSnippingValue);
  if (!value) return PrintScreenHolder::Undetermined;
  // Decoding is left to decode_printscreen_value with the raw type and bytes.
  return decode_printscreen_value(value->type, value->bytes);
}

Result<void> turn_off_windows_printscreen() {
  HKEY opened = nullptr;
  // Creates the key when it is absent and asks only for the right to set values.
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kKeyboardKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &opened, nullptr);
  if (status != ERROR_SUCCESS) {
    return fail(Error("could not open the keyboard settings: " + system_error_text(static_cast<DWORD>(status))));
  }
  const KeyHandle key(opened);
  const DWORD off = 0;
  // Writes 0 as a REG_DWORD, replacing whatever type was stored before.
  status = RegSetValueExW(key.get(), kSnippingValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
  if (status != ERROR_SUCCESS) {
    return fail(Error("could not change the setting: " + system_error_text(static_cast<DWORD>(status))));
  }
  VEXLO_INFO("vexlo_lib::winkeys", "turned off Windows' own PrintScreen capture at the user's request");
  return {};
}

}  // namespace vexlo
