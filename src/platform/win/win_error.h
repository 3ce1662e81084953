// Windows error codes turned into text once, here at the backend boundary.
#pragma once

#include <windows.h>

#include <string>

#include "error.h"

namespace vexlo {

// The system's message for an error code (or HRESULT), without the final
// line break; "error 0x...." when the system has no text for it.
std::string system_error_text(DWORD code);
// The calling thread's last error as an Error, with the failed call as context.
Error last_error(const std::string& call);
Error hresult_error(const std::string& call, HRESULT result);

}  // namespace vexlo
