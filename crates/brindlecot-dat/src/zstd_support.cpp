// SPDX-License-Identifier: MIT
#include "brindlecot_dat/zstd_support.hpp"

#include <zstd.h>

namespace brindlecot_dat {

ZstdSupport zstd_support() noexcept {
  // The loaded library's own version, not the headers': a shared libzstd may
  // have been updated since this was built.
  return {ZSTD_versionString(), BRINDLECOT_ZSTD_FRAMES};
}

}  // namespace brindlecot_dat
