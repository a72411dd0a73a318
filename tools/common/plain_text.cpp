// SPDX-License-Identifier: MIT
#include "plain_text.hpp"

namespace brindlecot_tools {

// Lays out text blocks under a prefix and compares words without regard to ASCII case. Text ending
// in a newline still gets a final continuation prefix, and empty text gets just the first one.
void append_indented(std::string& out, std::string_view text, std::string_view first_prefix,
                     std::string_view continuation) {
  out += first_prefix;
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = text.find('\n', start);
    // On the last line `newline` is npos; the length is then huge and substr cuts it to what is
    // left.
    out += text.substr(start, newline - start);
    if (newline == std::string_view::npos) break;
    out += '\n';
    out += continuation;
    start = newline + 1;
  }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  // Lengths must agree first, as the loop below indexes both texts by one counter.
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace brindlecot_tools
