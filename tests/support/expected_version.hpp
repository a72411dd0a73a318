// SPDX-License-Identifier: MIT
// What --version must print, written out from the generated version and the
// zstd this build uses, not from the tools' own code.
#pragma once

#include <string>
#include <string_view>

#include <zstd.h>

#include "brindlecot/version.hpp"

namespace brindlecot_test {

inline std::string expected_version_output(std::string_view command_name) {
  const std::string frames =
      BRINDLECOT_ZSTD_LEGACY_ALL ? "v0.1 to v0.7 and current" : "v0.5 to v0.7 and current";
  return std::string(command_name) + " " + std::string(brindlecot::kVersion) +
         "\nCopyright (C) brindlecot contributors"
         "\nLicense MIT: <https://spdx.org/licenses/MIT.html>"
         "\nzstd " +
         ZSTD_versionString() + "; frames " + frames + "\n";
}

}  // namespace brindlecot_test
