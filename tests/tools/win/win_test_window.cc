// A top-level window for tests: a solid colour at a known place, with a
// known title and state.
//
//   win_test_window --title TEXT [--x N] [--y N] [--width N] [--height N]
//                   [--color RRGGBB] [--minimized] [--timeout-ms N]
//
// Defaults: 100,100, 320x240, ff0000, 120000 ms. The position and size are
// the outer window rectangle (CreateWindowExW's), the colour fills the
// client area. --minimized shows it minimized.
//
// Prints "ready <HWND in decimal>" and a line feed on standard output once
// the window is shown, then runs its message loop until standard input
// reaches its end, the window is closed or the timeout passes.
// Usage errors exit with 2 and a message on standard error.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

constexpr UINT_PTR kTimeoutTimer = 1;

struct Options {
  std::wstring title;
  bool has_title = false;
  int x = 100, y = 100, width = 320, height = 240;
  unsigned long rgb = 0xFF0000;
  bool minimized = false;
  unsigned long timeout_ms = 120000;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "win_test_window: %s\n", message);
  std::exit(2);
}

long number(const wchar_t* text) {
  wchar_t* end = nullptr;
  const long value = std::wcstol(text, &end, 10);
  if (!*text || *end) usage("bad number");
  return value;
}

Options parse() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) usage("cannot read the command line");
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    auto value = [&]() -> const wchar_t* {
      if (i + 1 >= argc) usage("an option needs a value");
      return argv[++i];
    };
    if (arg == L"--title") {
      o.title = value();
      o.has_title = true;
    } else if (arg == L"--x") {
      o.x = static_cast<int>(number(value()));
    } else if (arg == L"--y") {
      o.y = static_cast<int>(number(value()));
    } else if (arg == L"--width") {
      o.width = static_cast<int>(number(value()));
    } else if (arg == L"--height") {
      o.height = static_cast<int>(number(value()));
    } else if (arg == L"--color") {
      const wchar_t* text = value();
      wchar_t* end = nullptr;
      o.rgb = std::wcstoul(text, &end, 16);
      if (std::wcslen(text) != 6 || *end) usage("--color takes RRGGBB");
    } else if (arg == L"--minimized") {
      o.minimized = true;
    } else if (arg == L"--timeout-ms") {
      o.timeout_ms = static_cast<unsigned long>(number(value()));
    } else {
      usage("unknown argument");
    }
  }
  LocalFree(argv);
  if (!o.has_title) usage("--title is required");
  if (o.width <= 0 || o.height <= 0) usage("the size must be positive");
  return o;
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      if (wparam == kTimeoutTimer) DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// Closes the window once standard input ends.
DWORD WINAPI watch_stdin(void* window) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD read = 0;
  while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
  PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0);
  return 0;
}

}  // namespace

int main() {
  const Options o = parse();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = CreateSolidBrush(RGB((o.rgb >> 16) & 0xFF, (o.rgb >> 8) & 0xFF, o.rgb & 0xFF));
  window_class.lpszClassName = L"VexloTestWindow";
  if (!RegisterClassExW(&window_class)) usage("cannot register the window class");

  HWND hwnd = CreateWindowExW(0, window_class.lpszClassName, o.title.c_str(), WS_OVERLAPPEDWINDOW, o.x, o.y, o.width,
                              o.height, nullptr, nullptr, instance, nullptr);
  if (!hwnd) usage("cannot create the window");
  ShowWindow(hwnd, o.minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL);
  UpdateWindow(hwnd);
  SetTimer(hwnd, kTimeoutTimer, o.timeout_ms, nullptr);

  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input && input != INVALID_HANDLE_VALUE) {
    if (HANDLE thread = CreateThread(nullptr, 0, watch_stdin, hwnd, 0, nullptr)) CloseHandle(thread);
  }
  std::printf("ready %llu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
  std::fflush(stdout);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
