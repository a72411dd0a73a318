// SPDX-License-Identifier: MIT
// The --version text of every tool of the project, in the GNU layout.
#pragma once

#include <string>
#include <string_view>

namespace brindlecot_tools {

inline constexpr std::string_view kAuthor = "brindlecot contributors";

// "NAME VERSION", the copyright and licence lines, and which zstd frames this
// build decodes; no trailing newline.
[[nodiscard]] std::string version_text(std::string_view command_name);

}  // namespace brindlecot_tools
