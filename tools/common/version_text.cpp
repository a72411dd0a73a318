// SPDX-License-Identifier: MIT
#include "version_text.hpp"

#include <fmt/format.h>

#include "brindlecot/version.hpp"
#include "brindlecot_dat/zstd_support.hpp"

namespace brindlecot_tools {

// Fills one fixed four-line layout with the caller's command name and shared constants; the zstd
// version and frames are asked of zstd_support on each call, not spelled here.
std::string version_text(std::string_view command_name) {
  const auto zstd = brindlecot_dat::zstd_support();
  return fmt::format(
      "{} {}\n"
      "Copyright (C) {}\n"
      "License MIT: <https://spdx.org/licenses/MIT.html>\n"
      "zstd {}; frames {}",
      command_name, brindlecot::kVersion, kAuthor, zstd.version, zstd.frames);
}

}  // namespace brindlecot_tools
