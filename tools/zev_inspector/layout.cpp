// SPDX-License-Identifier: MIT
#include "layout.hpp"

#include <fmt/format.h>

#include "brindlecot_content/repository.hpp"
#include "brindlecot_dat/lib.hpp"
#include "brindlecot_dat/path_display.hpp"
#include "brindlecot_dat/utf8.hpp"

namespace zev_inspector::layout {
namespace {

constexpr std::size_t kHexDigits = 8;

std::optional<std::uint8_t> hex_value(char c) {
  // Not std::isxdigit: it depends on the locale.
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

bool escaped_anywhere(unsigned char c) {
  switch (c) {
    case '%':
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
    case 0x7F:
      return true;
    default:
      return c < 0x20;
  }
}

void append_escaped(std::string& out, unsigned char c) {
  fmt::format_to(std::back_inserter(out), "%{:02X}", c);
}

// One component: `part` holds no separating '/', though it may hold others.
void append_component(std::string& out, std::string_view part) {
  // Where the bytes stop being UTF-8: each invalid sequence is escaped byte
  // by byte, the valid text between kept.
  std::size_t i = 0;
  while (i < part.size()) {
    const auto invalid = brindlecot_dat::utils::validate_utf8(part.substr(i));
    const std::size_t valid_end = invalid ? i + invalid->valid_up_to : part.size();
    for (; i < valid_end; ++i) {
      const auto c = static_cast<unsigned char>(part[i]);
      const bool first = i == 0;
      const bool last = i + 1 == part.size();
      if (escaped_anywhere(c) || (c == '.' && (first || last)) || (c == ' ' && last)) {
        append_escaped(out, c);
      } else {
        out += static_cast<char>(c);
      }
    }
    if (!invalid) break;
    const std::size_t bad = invalid->error_len ? *invalid->error_len : part.size() - i;
    for (const std::size_t end = i + bad; i < end; ++i) {
      append_escaped(out, static_cast<unsigned char>(part[i]));
    }
  }
}

}  // namespace

std::string distinct_component(std::string_view component) {
  std::string out;
  out.reserve(3 * component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    const auto c = static_cast<unsigned char>(component[i]);
    if (c == '%' && i + 2 < component.size()) {
      // An escape of path_of_label's, kept as it is (its hex digits are
      // upper-case already).
      out.append(component.substr(i, 3));
      i += 2;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80) {
      append_escaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string path_of_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < label.size(); ++i) {
    // A separator only between two non-empty parts, so that no component is
    // empty; every other '/' stays inside its component, escaped.
    const bool separates = label[i] == '/' && i > 0 && i + 1 < label.size() &&
                           label[i - 1] != '/' && label[i + 1] != '/';
    if (!separates) continue;
    append_component(out, label.substr(start, i - start));
    out += '/';
    start = i + 1;
  }
  append_component(out, label.substr(start));
  return out;
}

std::optional<std::string> label_of_path(std::string_view relative) {
  std::string label;
  label.reserve(relative.size());
  for (std::size_t i = 0; i < relative.size(); ++i) {
    if (relative[i] != '%') {
      label += relative[i];
      continue;
    }
    if (i + 2 >= relative.size()) return std::nullopt;
    const auto high = hex_value(relative[i + 1]);
    const auto low = hex_value(relative[i + 2]);
    if (!high || !low) return std::nullopt;
    const auto byte = static_cast<char>(*high << 4U | *low);
    if (byte == '\0') return std::nullopt;
    label += byte;
    i += 2;
  }
  // Emptiness, length and UTF-8 are the label's own rule.
  if (!brindlecot_dat::ResourceNamespace::new_(label)) return std::nullopt;
  return label;
}

std::string file_name_of(std::uint32_t file_id) {
  // The key text's own digits, so that a key's file is named as its key.
  return brindlecot_dat::file_id_text(file_id);
}

std::optional<std::uint32_t> file_id_of(std::string_view file_name) {
  if (file_name.size() < 2 + kHexDigits || file_name.substr(0, 2) != "0x") return std::nullopt;
  if (file_name.size() > 2 + kHexDigits && file_name[2 + kHexDigits] != '.') return std::nullopt;
  std::uint32_t file_id = 0;
  for (const char c : file_name.substr(2, kHexDigits)) {
    const auto digit = hex_value(c);
    if (!digit) return std::nullopt;
    file_id = file_id << 4U | *digit;
  }
  return file_id;
}

std::string folder_of_archive(const std::filesystem::path& file_name) {
  std::string name = brindlecot_dat::utils::path_bytes(file_name.filename());
  if (brindlecot_content::repository::zev_extension_of(file_name) == "zev") {
    name.resize(name.size() - 4);
  }
  std::string out;
  append_component(out, name);
  return out;
}

}  // namespace zev_inspector::layout
