// SPDX-License-Identifier: MIT
#include "brindlecot_dat/file.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "brindlecot_dat/system_path.hpp"

namespace brindlecot_dat::utils {

namespace {

// One ReadFile call takes a 32-bit length.
constexpr std::size_t kLargestRead = std::size_t{1} << 30U;

}  // namespace

IoResult<std::unique_ptr<File>> File::open_read_only(const std::filesystem::path& path) {
  // Shared as a file on POSIX systems is: others may still write, rename or
  // delete it while it is open here.
  const HANDLE handle = ::CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return tl::make_unexpected(IoError::last_os_error());
  return std::make_unique<File>(handle);
}

IoResult<std::unique_ptr<File>> File::open_read_only_at(DirectoryHandle dir,
                                                        const std::filesystem::path& name) {
  // No documented call opens a name relative to a directory handle, so the
  // name is opened at the directory's path joined with it.
  if (dir == nullptr) return open_read_only(name);
  return open_read_only(*dir / name);
}

File::~File() { ::CloseHandle(handle_); }

IoResult<std::uint64_t> File::len_compat() const {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(handle_, &size) == 0) return tl::make_unexpected(IoError::last_os_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

IoResult<void> File::read_exact_at_compat(std::span<std::uint8_t> buffer,
                                          std::uint64_t offset) const {
  while (!buffer.empty()) {
    // The offset goes with each call: the handle's own position is never
    // relied on, so reads from several threads do not disturb each other.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFF'FFFFU);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    const auto wanted = static_cast<DWORD>(std::min(buffer.size(), kLargestRead));
    DWORD got = 0;
    if (::ReadFile(handle_, buffer.data(), wanted, &got, &at) == 0) {
      const DWORD error = ::GetLastError();
      // A read that starts at or past the end reports the end as an error.
      if (error == ERROR_HANDLE_EOF) return tl::make_unexpected(IoError::unexpected_eof());
      return tl::make_unexpected(IoError::from_os_error(static_cast<int>(error)));
    }
    if (got == 0) return tl::make_unexpected(IoError::unexpected_eof());
    buffer = buffer.subspan(got);
    offset += got;
  }
  return {};
}

}  // namespace brindlecot_dat::utils
