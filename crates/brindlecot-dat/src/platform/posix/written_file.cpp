// SPDX-License-Identifier: MIT
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "brindlecot_dat/file.hpp"
#include "platform/platform.hpp"

namespace brindlecot_dat::platform {

// Writes whole buffers to descriptors, looping because one call may take only part of the bytes.
// The positioned form passes its offset with each pwrite and leaves the descriptor's own position
// alone; the other writes through write and waits in poll when a non-blocking descriptor is full.
// On an error, part of the bytes may already be written.
IoResult<void> write_all_at(utils::NativeHandle file, std::span<const std::uint8_t> bytes,
                            std::uint64_t offset) {
  while (!bytes.empty()) {
    // off_t is signed: a larger offset could turn negative in the cast below. Tested on each turn,
    // as offset grows.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return tl::make_unexpected(IoError::from_errno(EFBIG));
    }
    const ssize_t n = ::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected(IoError::from_errno(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace brindlecot_dat::platform

namespace brindlecot_dat::utils {
namespace {

// Waits until `fd` takes more bytes; false with errno set when it cannot.
bool wait_writable(int fd) {
  pollfd watch{fd, POLLOUT, 0};
  // A hang-up or error on fd ends the wait too; the retried write then reports it.
  while (::poll(&watch, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

IoResult<void> write_all(NativeHandle file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A descriptor its reader made non-blocking is full, not broken: wait.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(file)) continue;
      return tl::make_unexpected(IoError::from_errno(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace brindlecot_dat::utils
