// SPDX-License-Identifier: MIT
#include <windows.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "brindlecot_dat/utf8.hpp"
#include "platform/platform.hpp"

namespace brindlecot_dat::platform {

// Turns Windows error codes into text and sorts them into the classes callers ask about. Codes
// come from GetLastError or, for C runtime errors, from a switch that picks a matching Windows
// code; the predicates then tell whether a code means that memory, descriptors or disk space ran
// out. GetLastError holds the calling thread's latest code, so it must be read before another
// system call replaces it.
std::string os_error_text(int code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores its own buffer's address here, hence the
  // cast of &text; LocalFree releases it.
  wchar_t* text = nullptr;
  // The text in the user's language, or failing that in English.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) return fmt::format("Unknown error {}", code);
  std::wstring_view view(text, length);
  // The system's sentence ends in a full stop and a line break; the form
  // this text goes into continues it with the code.
  while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ')) {
    view.remove_suffix(1);
  }
  // One full stop goes: "Access is denied.\r\n" ends as "Access is denied".
  if (!view.empty() && view.back() == L'.') view.remove_suffix(1);
  // Copied out before LocalFree, since view points into the system's buffer.
  std::string utf8 = utils::utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
  ::LocalFree(text);
  return utf8;
}

int last_os_error_code() noexcept { return static_cast<int>(::GetLastError()); }

std::optional<int> os_error_of_errno(int err) noexcept {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    // The process's limit and the system's share one Windows code, the one
    // means_out_of_descriptors tests for.
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ESPIPE:
      return ERROR_SEEK_ON_DEVICE;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case EIO:
      return ERROR_IO_DEVICE;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return std::nullopt;
  }
}

bool means_out_of_memory(int code) noexcept {
  switch (code) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NO_SYSTEM_RESOURCES:
      return true;
    default:
      return false;
  }
}

bool means_out_of_descriptors(int code) noexcept { return code == ERROR_TOO_MANY_OPEN_FILES; }

bool means_out_of_space(int code) noexcept {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

}  // namespace brindlecot_dat::platform
