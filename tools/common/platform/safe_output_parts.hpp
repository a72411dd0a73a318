// SPDX-License-Identifier: MIT
// What each system's part of safe_output shares: the rules, written once in
// safe_output.cpp.
#pragma once

#include <optional>
#include <string>

#include "safe_output.hpp"

namespace brindlecot_tools {

// Why the existing target `name` in `dir` may not be replaced under `rules`;
// none when it may, or when there is none.
[[nodiscard]] std::optional<std::string> refusal(const Folder& dir, const std::string& name,
                                                 const OutputRules& rules);

// A temporary file's name that no other run picks.
[[nodiscard]] std::string temporary_name();

// The system's words for a target that is a folder.
[[nodiscard]] std::string folder_reason();

}  // namespace brindlecot_tools
