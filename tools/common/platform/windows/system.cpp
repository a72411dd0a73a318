// SPDX-License-Identifier: MIT
#include "system.hpp"

#include <windows.h>
// shellapi.h needs what windows.h declares.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "brindlecot_dat/system_path.hpp"
#include "brindlecot_dat/utf8.hpp"
#include "platform/windows/wide.hpp"
#include "terminal_text.hpp"

namespace brindlecot_tools {

namespace windows {

std::wstring wide_of(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Without MB_ERR_INVALID_CHARS each invalid sequence becomes U+FFFD.
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  (void)::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string utf8_of(std::wstring_view wide) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return brindlecot_dat::utils::utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::wstring joined(const std::wstring& folder, std::wstring_view name) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += name;
  return path;
}

std::wstring long_path(const std::wstring& full) {
  return brindlecot_dat::utils::system_path(full).native();
}

}  // namespace windows

namespace {

HANDLE handle_of(int fd) noexcept { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The console's state as the process found it: the output code page and
// stderr's mode belong to the console, which the shell shares, so they are
// put back when the process ends, however it ends.
struct ConsoleState {
  std::once_flag registered;
  UINT output_code_page = 0;
  HANDLE escapes_console = nullptr;
  DWORD escapes_mode = 0;
};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): restored at exit
ConsoleState g_console;

void restore_console() noexcept {
  if (g_console.output_code_page != 0) (void)::SetConsoleOutputCP(g_console.output_code_page);
  if (g_console.escapes_console != nullptr) {
    (void)::SetConsoleMode(g_console.escapes_console, g_console.escapes_mode);
  }
}

BOOL WINAPI restore_console_on_event(DWORD /*event*/) noexcept {
  restore_console();
  // Not handled: the process ends as it would have without us.
  return FALSE;
}

void restore_at_exit() {
  std::call_once(g_console.registered, [] {
    (void)std::atexit(restore_console);
    (void)::SetConsoleCtrlHandler(restore_console_on_event, TRUE);
  });
}

bool class_matches(std::string_view name, unsigned char c) {
  struct Class {
    std::string_view name;
    int (*test)(int);
  };
  static constexpr Class kClasses[] = {
      {"alnum", std::isalnum}, {"alpha", std::isalpha}, {"blank", std::isblank},
      {"cntrl", std::iscntrl}, {"digit", std::isdigit}, {"graph", std::isgraph},
      {"lower", std::islower}, {"print", std::isprint}, {"punct", std::ispunct},
      {"space", std::isspace}, {"upper", std::isupper}, {"xdigit", std::isxdigit},
  };
  for (const Class& entry : kClasses) {
    if (entry.name == name) return entry.test(c) != 0;
  }
  return false;
}

// A bracket expression at pattern[i] (just past '['): whether it matches
// `c`, and where it ends; none when it is not closed, and '[' is then a
// character of its own.
std::optional<std::pair<bool, std::size_t>> bracket(std::string_view pattern, std::size_t i,
                                                    unsigned char c) {
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  while (i < pattern.size()) {
    if (pattern[i] == ']' && !first) return std::pair{matched != negated, i + 1};
    first = false;
    if (pattern[i] == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const std::size_t end = pattern.find(":]", i + 2);
      if (end != std::string_view::npos) {
        matched = matched || class_matches(pattern.substr(i + 2, end - i - 2), c);
        i = end + 2;
        continue;
      }
    }
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    auto low = static_cast<unsigned char>(pattern[i]);
    ++i;
    auto high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      ++i;
      if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
      high = static_cast<unsigned char>(pattern[i]);
      ++i;
    }
    matched = matched || (low <= c && c <= high);
  }
  return std::nullopt;
}

}  // namespace

int last_os_error() noexcept { return static_cast<int>(::GetLastError()); }

std::size_t usable_cores() noexcept {
  // The processors the process may run on, as its affinity mask says.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

bool is_closed_pipe(int code) noexcept {
  // Windows says "the pipe is being closed" or "has been ended"; Wine, for
  // a reader that has gone, "no process is on the other end".
  return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

void prepare_system() {
  // Windows has no SIGPIPE: a write to a closed pipe fails with
  // ERROR_NO_DATA or ERROR_BROKEN_PIPE (is_closed_pipe). Nor does it limit
  // open files as POSIX does: the libraries hold Win32 handles, not C
  // runtime descriptors, so nothing is raised here.
  // Binary mode: anything written through the C runtime keeps "\n" one byte.
  (void)::_setmode(kStdoutFd, _O_BINARY);
  (void)::_setmode(kStderrFd, _O_BINARY);
  // A console shows the UTF-8 the tools write only under its code page.
  if (is_terminal(kStdoutFd) || is_terminal(kStderrFd)) {
    const UINT code_page = ::GetConsoleOutputCP();
    if (code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8) != 0) {
      g_console.output_code_page = code_page;
      restore_at_exit();
    }
  }
}

// Paths are written with backslashes: C:\users\xmods shows as Windows
// writes it.
BackslashForm system_backslash_form() noexcept { return BackslashForm::kSeparator; }

bool is_terminal(int fd) noexcept {
  DWORD mode = 0;
  return ::GetConsoleMode(handle_of(fd), &mode) != 0;
}

unsigned terminal_width(int fd) noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(handle_of(fd), &info) == 0) return 0;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? static_cast<unsigned>(width) : 0U;
}

void enable_terminal_escapes(int fd) noexcept {
  const HANDLE console = handle_of(fd);
  DWORD mode = 0;
  if (::GetConsoleMode(console, &mode) == 0 || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    return;
  }
  if (::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) return;
  if (g_console.escapes_console == nullptr) {
    g_console.escapes_console = console;
    g_console.escapes_mode = mode;
  }
  restore_at_exit();
}

std::vector<std::string> command_line(int argc, char** argv) {
  // argv holds the arguments in the ANSI code page, which loses names; the
  // wide command line holds them whole.
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(windows::utf8_of(wide[i]));
  (void)::LocalFree(static_cast<HLOCAL>(wide));
  return arguments;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const wchar_t* value = ::_wgetenv(windows::wide_of(name).c_str());
  if (value == nullptr) return std::nullopt;
  return windows::utf8_of(value);
}

unsigned long process_id() noexcept { return ::GetCurrentProcessId(); }

bool matches_pattern(const std::string& pattern_text, const std::string& text_bytes) {
  // As POSIX fnmatch without flags, byte by byte as in the C locale: the
  // last '*' is where a failed match goes back to.
  const std::string_view pattern = pattern_text;
  const std::string_view text = text_bytes;
  std::size_t p = 0;
  std::size_t t = 0;
  std::optional<std::pair<std::size_t, std::size_t>> star;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star = std::pair{++p, t};
        continue;
      }
      if (c == '?') {
        ++p;
        ++t;
        continue;
      }
      if (c == '[') {
        if (const auto found = bracket(pattern, p + 1, static_cast<unsigned char>(text[t]))) {
          if (found->first) {
            p = found->second;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else {
        const std::size_t literal = c == '\\' && p + 1 < pattern.size() ? p + 1 : p;
        if (pattern[literal] == text[t]) {
          p = literal + 1;
          ++t;
          continue;
        }
      }
    }
    if (!star) return false;
    p = star->first;
    t = ++star->second;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace brindlecot_tools
