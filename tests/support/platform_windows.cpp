// SPDX-License-Identifier: MIT
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <sys/stat.h>

#include "platform.hpp"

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
  // The tools' words for a code the system has no text for (Wine, 336).
  if (message.empty()) message = "Unknown error " + std::to_string(code);
  return message;
}

std::string with_code(DWORD code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::string missing_file_error() { return with_code(ERROR_FILE_NOT_FOUND); }
std::string missing_folder_error() { return with_code(ERROR_PATH_NOT_FOUND); }
std::string out_of_memory_error() { return with_code(ERROR_NOT_ENOUGH_MEMORY); }
std::string device_error() { return with_code(ERROR_IO_DEVICE); }
std::string unseekable_error() { return with_code(ERROR_SEEK_ON_DEVICE); }
std::string folder_as_archive_error(const std::string& path) {
  return "Failed to open file at " + path + ": " + with_code(ERROR_ACCESS_DENIED);
}
// ERROR_DIRECTORY_NOT_SUPPORTED, which MinGW's headers do not name.
std::string folder_as_output_error() { return with_code(336); }
std::string not_a_folder_error() { return with_code(ERROR_DIRECTORY); }
int out_of_memory_code() { return ERROR_NOT_ENOUGH_MEMORY; }
int device_error_code() { return ERROR_IO_DEVICE; }

bool file_modes_bind() { return false; }

void* allocate_aligned(std::size_t alignment, std::size_t size) noexcept {
  return ::_aligned_malloc(size, alignment);
}

void free_aligned(void* block) noexcept { ::_aligned_free(block); }

int create_for_writing(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

void close_descriptor(int fd) { ::_close(fd); }

}  // namespace brindlecot_fixtures
