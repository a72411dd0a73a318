// SPDX-License-Identifier: MIT
#include "brindlecot_dat/json_text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "brindlecot_dat/utf8.hpp"

namespace brindlecot_dat::utils {

bool acts_on_terminal(std::uint32_t cp) noexcept {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

bool hidden_on_terminal(std::uint32_t cp) noexcept {
  return cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(unit >> static_cast<unsigned>(shift)) & 0xFu];
  }
}

// The characters of valid UTF-8 `text`, escaped as above.
void append_escaped(std::string& out, std::string_view text, bool terminal) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const std::uint32_t cp = next_utf8_code_point(text, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (!acts_on_terminal(cp) && !(terminal && hidden_on_terminal(cp))) {
          out.append(text, at, i - at);
        } else if (cp < 0x10000) {
          append_u_escape(out, cp);
        } else {
          // JSON spells a character beyond the first plane as a surrogate pair.
          append_u_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
          append_u_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FFu));
        }
    }
  }
}

// False when no byte of the text is a quote, a backslash, a C0 control,
// DEL, or any byte of a multi-byte character: the text is then its own
// JSON string content.
bool may_need_escape(std::string_view text) noexcept {
  static constexpr auto kFlagged = [] {
    std::array<bool, 256> flagged{};
    for (std::size_t b = 0; b < 0x20; ++b) flagged[b] = true;
    for (std::size_t b = 0x7F; b < 0x100; ++b) flagged[b] = true;
    flagged['"'] = true;
    flagged['\\'] = true;
    return flagged;
  }();
  bool flagged = false;
  // No early exit: a branch-free pass over a short text is cheaper.
  for (const char c : text) flagged |= kFlagged[static_cast<unsigned char>(c)];
  return flagged;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, bool terminal) {
  out += '"';
  if (!may_need_escape(text)) {
    out += text;
  } else if (!validate_utf8(text)) {
    append_escaped(out, text, terminal);
  } else {
    append_escaped(out, to_utf8_lossy(text), terminal);
  }
  out += '"';
}

}  // namespace brindlecot_dat::utils
