// SPDX-License-Identifier: MIT
// Which Zstandard decoder this build of the library reads archives with.
#pragma once

#include <string_view>

#include "brindlecot_dat/export.hpp"

namespace brindlecot_dat {

struct BRINDLECOT_DAT_EXPORT ZstdSupport {
  // The version of the libzstd in use, as it reports itself ("1.5.4").
  std::string_view version;
  // The frame formats that decode: "v0.1 to v0.7 and current", or "v0.5 to
  // v0.7 and current" in a build without the v0.1 to v0.4 decoders.
  std::string_view frames;
};

[[nodiscard]] BRINDLECOT_DAT_EXPORT ZstdSupport zstd_support() noexcept;

}  // namespace brindlecot_dat
