// SPDX-License-Identifier: MIT
// The child of the runner's own test: its arguments each followed by a NUL,
// then BRINDLECOT_ECHO's value, the working directory and stdin's bytes,
// each on a line; "2" on stderr; exit status 3. Arguments and names are
// read as UTF-16, as the system keeps them, and written as UTF-8.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text, int size) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  ::_setmode(0, _O_BINARY);
  ::_setmode(1, _O_BINARY);
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::string out;
  for (int i = 1; i < argc; ++i) {
    out += utf8(argv[i], static_cast<int>(std::wcslen(argv[i])));
    out += '\0';
  }
  ::LocalFree(static_cast<void*>(argv));
  std::array<wchar_t, 512> text{};
  DWORD size = ::GetEnvironmentVariableW(L"BRINDLECOT_ECHO", text.data(), 512);
  out +=
      "\n" + (size > 0 ? utf8(text.data(), static_cast<int>(size)) : std::string("<unset>")) + "\n";
  size = ::GetCurrentDirectoryW(512, text.data());
  out += utf8(text.data(), static_cast<int>(size)) + "\n";
  char chunk[4096];
  for (std::size_t n = 0; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;)
    out.append(chunk, n);
  (void)std::fwrite(out.data(), 1, out.size(), stdout);
  (void)std::fputs("2", stderr);
  return 3;
}
