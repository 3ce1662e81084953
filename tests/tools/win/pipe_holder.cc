// A program that leaves a process of its own holding its standard streams:
// it starts a copy of itself that inherits them and waits for good, prints
// that copy's process id and exits at once, as a program that starts a
// daemon does. `pipe_holder --hold` is the copy. `pipe_holder --lines N`
// only writes N numbered lines and exits.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--lines") == 0) {
    const long lines = std::atol(argv[2]);
    for (long i = 1; i <= lines; ++i) std::printf("line %ld of a long output\n", i);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--hold") == 0) {
    Sleep(INFINITE);
    return 0;
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --hold";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info)) {
    std::fprintf(stderr, "could not start the holder: error %lu\n", GetLastError());
    return 1;
  }
  std::printf("holder %lu\n", info.dwProcessId);
  std::fflush(stdout);
  return 0;
}
