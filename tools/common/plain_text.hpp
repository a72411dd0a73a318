// SPDX-License-Identifier: MIT
// Small rules for plain text that both tools apply the same way.
#pragma once

#include <string>
#include <string_view>

namespace brindlecot_tools {

// Appends `text` to `out` line by line: the first line after
// `first_prefix`, every later one after `continuation`, empty lines
// included, so that a block under a heading never loses its alignment.
void append_indented(std::string& out, std::string_view text, std::string_view first_prefix,
                     std::string_view continuation);

// ASCII only, so the result never depends on the locale.
[[nodiscard]] bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept;

}  // namespace brindlecot_tools
