// Process set-up of the Windows build.
#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "automation/run.h"

namespace vexlo {
namespace {

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

BOOL WINAPI on_console_control(DWORD control_type) { return console_ctrl_handler(control_type) ? TRUE : FALSE; }

// Looked up at run time: older systems (and Wine) may lack them, and a
// missing one must not keep the program from starting.
template <class Fn>
Fn system_function(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) handle = LoadLibraryW(module);
  if (!handle) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

// Output is exact bytes: line feeds stay line feeds, nothing is translated.
void binary_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace

OsArgs process_arguments(int, char**) {
  binary_standard_streams();
  OsArgs args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 0; i < count; ++i) {
    const wchar_t* arg = argv[i];
    args.push_back(OsString::from_utf16(std::u16string(reinterpret_cast<const char16_t*>(arg), wcslen(arg))));
  }
  LocalFree(argv);
  return args;
}

void ignore_broken_pipe_signal() {}  // a write to a closed pipe fails with ERROR_NO_DATA

// Windows has no such signals; a crash there is Windows Error Reporting's.
void log_fatal_signals(const std::filesystem::path&, uint64_t, std::string_view) {}

bool attach_parent_console() {
  const bool out_usable = usable(GetStdHandle(STD_OUTPUT_HANDLE));
  const bool err_usable = usable(GetStdHandle(STD_ERROR_HANDLE));
  if (out_usable && err_usable) return false;
  // ERROR_ACCESS_DENIED: the process already has a console (its parent's,
  // as Wine hands it to a windowed program): that one is used.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return false;
  const struct {
    bool usable;
    DWORD which;
  } streams[] = {{out_usable, STD_OUTPUT_HANDLE}, {err_usable, STD_ERROR_HANDLE}};
  for (const auto& stream : streams) {
    if (stream.usable) continue;
    // The handle stays open for the life of the process.
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (usable(console)) SetStdHandle(stream.which, console);
  }
  // The C runtime's streams were bound at start-up; rebind them.
  FILE* ignored = nullptr;
  if (!out_usable) freopen_s(&ignored, "CONOUT$", "w", stdout);
  if (!err_usable) freopen_s(&ignored, "CONOUT$", "w", stderr);
  binary_standard_streams();
  return true;
}

void prepare_automation_process() {
  using SetDpiContext = BOOL(WINAPI*)(HANDLE);
  if (auto set_dpi = system_function<SetDpiContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    set_dpi(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));
  }
  using RoInitializeFn = HRESULT(WINAPI*)(int);
  if (auto ro_initialize = system_function<RoInitializeFn>(L"combase.dll", "RoInitialize")) {
    ro_initialize(1);  // RO_INIT_MULTITHREADED; never undone
  }
}

void install_console_ctrl_handler() { SetConsoleCtrlHandler(on_console_control, TRUE); }

}  // namespace vexlo
