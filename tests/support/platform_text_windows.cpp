// SPDX-License-Identifier: MIT
#include <windows.h>

#include "platform_text.hpp"

namespace brindlecot_fixtures {

namespace {

// The system's own wording of `code`, in UTF-8, as the tools continue it
// with the code: without the full stop and line break it ends with. It is
// asked for rather than written here, as Windows and Wine word it otherwise
// (Wine: "File not found." for code 2), and each language too.
std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message;
  if (size > 0) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0,
                                            nullptr, nullptr);
    message.resize(static_cast<std::size_t>(bytes));
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), message.data(), bytes, nullptr,
                          nullptr);
  }
  ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (!message.empty() && message.back() == '.') message.pop_back();
  return message;
}

}  // namespace

std::string missing_file_error() { return system_message(ERROR_FILE_NOT_FOUND) + " (os error 2)"; }

}  // namespace brindlecot_fixtures
