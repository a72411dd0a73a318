// SPDX-License-Identifier: MIT
#include "brindlecot_dat/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace brindlecot_dat::utils {

IoResult<std::unique_ptr<File>> File::open_read_only(const std::filesystem::path& path) {
  return open_read_only_at(AT_FDCWD, path);
}

IoResult<std::unique_ptr<File>> File::open_read_only_at(DirectoryHandle dir_fd,
                                                        const std::filesystem::path& name) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer forever.
  // It changes nothing for regular files, and a FIFO then fails at its
  // first positional read like any other file that is no archive.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  int fd = -1;
  do {
    fd = ::openat(dir_fd, name.c_str(), kFlags);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::make_unexpected(IoError::from_errno(errno));
  return std::make_unique<File>(fd);
}

File::~File() { ::close(handle_); }

IoResult<std::uint64_t> File::len_compat() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return tl::make_unexpected(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

IoResult<void> File::read_exact_at_compat(std::span<std::uint8_t> buffer,
                                          std::uint64_t offset) const {
  return read_exact_at_with(
      [this](std::span<std::uint8_t> rest, std::uint64_t at) -> ssize_t {
        // Offsets beyond off_t cannot name a byte of any file.
        if (at > static_cast<std::uint64_t>(INT64_MAX)) {
          errno = EINVAL;
          return -1;
        }
        return ::pread(handle_, rest.data(), rest.size(), static_cast<off_t>(at));
      },
      buffer, offset);
}

}  // namespace brindlecot_dat::utils
