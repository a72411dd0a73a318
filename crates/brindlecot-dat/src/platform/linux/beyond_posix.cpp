// SPDX-License-Identifier: MIT
#include "platform/beyond_posix.hpp"

#include <sys/mman.h>

namespace brindlecot_dat::platform {

void advise_huge_pages(void* start, std::size_t length) noexcept {
  // Where huge pages are off or scarce, small pages serve.
  (void)::madvise(start, length, MADV_HUGEPAGE);
}

}  // namespace brindlecot_dat::platform
