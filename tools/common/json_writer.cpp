// SPDX-License-Identifier: MIT
#include "json_writer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "brindlecot_dat/path_display.hpp"
#include "brindlecot_dat/utf8.hpp"
#include "terminal_text.hpp"

namespace brindlecot_tools {
namespace {

// Turns text, raw bytes and file names into JSON text. append_json_string sorts its input three
// ways: text with no flagged byte is copied as it stands, valid UTF-8 is escaped character by
// character, and anything else is first repaired by to_utf8_lossy and then escaped.
// JsonObject::path builds on the same string writer and adds a base64 member when the repaired
// text could no longer lead back to the file's real name.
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
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length, and the loop below reads that many bytes without
    // checking the end, so `text` must be valid UTF-8.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Masks off the length bits: for lead 0xE2 the length is 3, the mask 0x7F >> 3 is 0x0F, and
    // 0x2 remains.
    std::uint32_t cp = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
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
          out.append(text, i, length);
        } else if (cp < 0x10000) {
          append_u_escape(out, cp);
        } else {
          // JSON spells a character beyond the first plane as a surrogate pair.
          append_u_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
          // The low ten bits: U+1F600 less 0x10000 is 0xF600, which gives D83D and then DE00.
          append_u_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FFu));
        }
    }
    i += length;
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

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Bytes past the end count as zero, so a short last group still fills 24 bits.
      group = group << 8U | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
    }
    // n bytes fill n + 1 letters and the rest is padding: the single byte 0x4D makes the group
    // 0x4D0000 and comes out as "TQ==".
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3FU] : '=';
    }
  }
  return out;
}

JsonObject& JsonObject::path(std::string_view name, const std::filesystem::path& value) {
  const std::string raw = brindlecot_dat::utils::path_bytes(value);
  string(name, raw);
  // validate_utf8 gives a true result when it finds invalid bytes, so the base64 member appears
  // only for names that are not UTF-8.
  if (brindlecot_dat::utils::validate_utf8(raw)) {
    member(std::string(name) + "_base64");
    out_ += '"';
    out_ += base64(raw);
    out_ += '"';
  }
  return *this;
}

void append_json_string(std::string& out, std::string_view text, bool terminal) {
  out += '"';
  if (!may_need_escape(text)) {
    out += text;
  } else if (!brindlecot_dat::utils::validate_utf8(text)) {
    append_escaped(out, text, terminal);
  } else {
    append_escaped(out, brindlecot_dat::utils::to_utf8_lossy(text), terminal);
  }
  out += '"';
}

}  // namespace brindlecot_tools
