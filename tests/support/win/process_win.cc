/*
 * Starts a program for a test on Windows with its standard input, output and error on pipes, and
 * wraps it in a WinChild whose reader threads collect the output. start builds a quoted UTF-16
 * command line, plus an environment block made of the test's environment with the options' entries
 * on top. It then hands the child its pipe ends and keeps the others. WinChild owns the process
 * handles: destruction terminates a child still running, closes its input and finishes the
 * readers.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/process.h"

namespace vexlo::test {
namespace {

// Generalised UTF-8 to UTF-16: like UTF-8, but a 3-byte sequence may encode
// a lone surrogate, so that tests can hand such arguments to a program.
std::wstring wide(std::string_view text) {
  // The lead byte's high bits choose the length. A sequence cut short at the end of the text keeps
  // only the bytes present, and any byte not matched as a 1-, 2- or 3-byte lead is read as a
  // 4-byte lead. Example: "\xED\xA0\x80" gives 0x0D, then 0x360, then 0xD800, kept as one lone
  // surrogate.
  std::wstring out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t c;
    size_t n;
    if (b < 0x80) {
      c = b, n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, n = 3;
    } else {
      c = b & 0x07, n = 4;
    }
    for (size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    i += n;
    // Above the BMP the code point becomes a surrogate pair. For U+1F600, 0xF600 gives 0xD800+0x3D
    // = 0xD83D and 0xDC00+0x200 = 0xDE00.
    if (c >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

// The quoting that CommandLineToArgvW undoes.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An argument with no blank, tab, line feed, vertical tab or quote goes in bare. An empty one
  // still needs "" to survive as an argument.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

class WinChild final : public Child {
 public:
  // out is null when the caller asked for no stdout reader, and then only standard error gets a
  // reader thread.
  WinChild(PROCESS_INFORMATION info, HANDLE in, HANDLE out, HANDLE err) : info_(info), in_(in) {
    if (out) readers_.emplace_back([this, out] { pump(out, false); });
    readers_.emplace_back([this, err] { pump(err, true); });
  }
  ~WinChild() override {
    // A child still running is terminated and given up to ten seconds, so that wait_for can record
    // its exit code and finish the readers.
    if (!exit_code_) {
      kill();
      wait_for(std::chrono::seconds(10));
    }
    close_stdin();
    finish_readers();
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
  }

  void write_stdin(std::string_view text) override {
    while (!text.empty() && in_) {
      DWORD written = 0;
      // WriteFile may write only part of the text, and the loop resumes after what was written. A
      // failed write, or one of zero bytes, ends it.
      if (!WriteFile(in_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) break;
      text.remove_prefix(written);
    }
  }
  void close_stdin() override {
    if (in_) CloseHandle(in_);
    in_ = nullptr;
  }
  std::optional<int> wait_for(std::chrono::milliseconds timeout) override {
    if (exit_code_) return exit_code_;
    // Anything but a signalled process handle, a timeout included, gives no code.
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    // The exit code is cached, so later calls and kill() treat the child as ended.
    exit_code_ = static_cast<int>(code);
    finish_readers();
    return exit_code_;
  }
  void kill() override {
    // 137 matches the 128 + SIGKILL that the POSIX side reports for a killed child.
    if (!exit_code_) TerminateProcess(info_.hProcess, 137);
  }
  void signal(int) override { ADD_FAILURE() << "signals are POSIX only"; }
  long pid() const override { return static_cast<long>(info_.dwProcessId); }

 private:
  // Reads until the end of the pipe or, once the child has exited, until
  // keep_reading() says no: a process that inherited the pipe (Wine's
  // desktop process, say) may hold it open for good. Only what is there is
  // read, so that no read blocks.
  void pump(HANDLE handle, bool is_err) {
    char buffer[65536];
    auto last_data = std::chrono::steady_clock::now();
    while (keep_reading(last_data)) {
      DWORD available = 0;
      // PeekNamedPipe fails once every write end is closed, which ends the loop without a blocking
      // ReadFile.
      if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) break;  // ended
      if (available == 0) {
        Sleep(10);
        continue;
      }
      DWORD n = 0;
      if (!ReadFile(handle, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) break;
      append(is_err, buffer, n);
      last_data = std::chrono::steady_clock::now();
    }
    CloseHandle(handle);
  }

  PROCESS_INFORMATION info_;
  HANDLE in_;
  std::optional<int> exit_code_;
};

}  // namespace

std::unique_ptr<Child> Child::start(const std::string& program, const std::vector<std::string>& args,
                                    const ProcessOptions& options) {
  // All three pipes are created inheritable, then the parent's ends are made non-inheritable
  // again, so the child inherits only in_read, out_write and err_write.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  CreatePipe(&in_read, &in_write, &inherit, 0);
  CreatePipe(&out_read, &out_write, &inherit, 0);
  CreatePipe(&err_read, &err_write, &inherit, 0);
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  std::wstring line;
  append_quoted(line, wide(program));
  for (const std::string& arg : args) {
    line += L' ';
    append_quoted(line, wide(arg));
  }

  // The environment block: the test's own, with the options' entries.
  std::map<std::wstring, std::wstring> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      const std::wstring entry = p;
      // The search for '=' starts at index 1 because Windows keeps entries such as "=C:=C:\" whose
      // names begin with '='. The map keeps one value per name, so an option replaces an inherited
      // variable of the same name.
      const size_t eq = entry.find(L'=', 1);
      if (eq != std::wstring::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [key, value] : options.env) env[wide(key)] = wide(value);
  std::wstring env_block;
  // Each entry ends in a null character and one more ends the block. The null is appended as a
  // character, since a string literal would stop at it.
  for (const auto& [key, value] : env) env_block += key + L"=" + value + L'\0';
  env_block += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info{};
  const std::wstring cwd = wide(options.cwd);
  // CreateProcessW may write into its command-line buffer, hence the mutable line.data().
  // Inheritance is on so that the STARTUPINFO handles reach the child, and CREATE_NO_WINDOW keeps
  // a console window from opening.
  const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env_block.data(),
                                 cwd.empty() ? nullptr : cwd.c_str(), &startup, &info);
  // The child's ends are closed here in every case. While this process held a write end, the
  // child's output pipes would never report their end.
  CloseHandle(in_read);
  CloseHandle(out_write);
  CloseHandle(err_write);
  // With stdout_reader_gone the read end goes too, so the child's writes to standard output find
  // no reader.
  if (options.stdout_reader_gone) {
    CloseHandle(out_read);
    out_read = nullptr;
  }
  if (!ok) {
    ADD_FAILURE() << "could not start " << program << ": error " << GetLastError();
    CloseHandle(in_write);
    if (out_read) CloseHandle(out_read);
    CloseHandle(err_read);
    return nullptr;
  }
  return std::make_unique<WinChild>(info, in_write, out_read, err_read);
}

// The helper programs are looked up in VEXLO_TOOL_DIR with ".exe" appended.
std::string tool_path(const std::string& name) { return std::string(VEXLO_TOOL_DIR) + "/" + name + ".exe"; }

std::string invalid_unicode_argument() { return "\xED\xA0\x80"; }  // a lone U+D800

}  // namespace vexlo::test
