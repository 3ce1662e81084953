// Pictures on the Windows clipboard, in two formats at once: CF_DIBV5 (32-bit
// with alpha, from which Windows makes CF_DIB and CF_BITMAP for older
// programs) and the registered "PNG" format that browsers and office
// programs prefer.
#pragma once

#include <windows.h>

#include "shell/shell.h"

namespace vexlo {

// The name of the registered format that carries PNG file bytes.
inline constexpr wchar_t kPngClipboardFormat[] = L"PNG";

class WinClipboard final : public ClipboardWriter {
 public:
  // `owner` becomes the clipboard's owner after each write; it must outlive
  // the writer. Any thread.
  explicit WinClipboard(HWND owner) : owner_(owner) {}
  Result<void> set_image(const RgbaBitmap& image) override;

 private:
  HWND owner_;
};

}  // namespace vexlo
