// SPDX-License-Identifier: MIT
#include "platform/beyond_posix.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>

namespace brindlecot_dat::platform {

void advise_huge_pages(void* start, std::size_t length) noexcept {
  // Where huge pages are off or scarce, small pages serve.
  (void)::madvise(start, length, MADV_HUGEPAGE);
}

std::optional<int> rename_without_replacing(int dir_fd, const char* from, const char* to) noexcept {
  if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
  // An older kernel, or a file system that cannot.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return std::nullopt;
  return errno;
}

const int kNamingOnlyOpenFlag = O_PATH;

}  // namespace brindlecot_dat::platform
