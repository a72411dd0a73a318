// SPDX-License-Identifier: MIT
// JSON as both tools write it: one writer for every string, so that a text
// from an archive or a file name reads the same in every command's JSON.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "brindlecot_dat/json_text.hpp"

namespace brindlecot_tools {

// One escaping rule for every JSON string (see brindlecot_dat/json_text.hpp).
using brindlecot_dat::utils::append_json_string;

// The bytes in standard base64 (with padding), as `base64 -d` reads them.
[[nodiscard]] std::string base64(std::string_view bytes);
// The bytes that base64() wrote as `text`; none for a text it cannot have
// written (a character outside the alphabet, padding out of place, or bits
// left over), so that reading a name back never guesses.
[[nodiscard]] std::optional<std::string> from_base64(std::string_view text);

// A JsonObject or JsonArray for a person to read: each member or element
// on a line of its own, two spaces deeper than the line the container
// opens on (which is `depth` steps of two spaces in), the closing bracket
// on a line of its own at that depth, and a member written "name": value.
// A container that holds nothing is closed at once, as {} or [].
struct JsonLines {
  std::size_t depth = 0;
};

namespace json_detail {

// A new line, indented `depth` steps: out of line, as only containers on
// lines need it.
void start_line(std::string& out, std::size_t depth);

// What comes before a member or element: the comma after the one before
// and, on lines, the new line and its indentation.
inline void start_item(std::string& out, bool& first, const std::optional<JsonLines>& lines) {
  if (!first) out += ',';
  first = false;
  if (lines) start_line(out, lines->depth + 1);
}

inline void close_container(std::string& out, bool first, const std::optional<JsonLines>& lines,
                            char bracket) {
  if (lines && !first) start_line(out, lines->depth);
  out += bracket;
}

}  // namespace json_detail

// One JSON object written member by member into `out`. Member names are
// the tools' own ASCII words and are written as they stand.
class JsonObject {
 public:
  // `terminal`: the object is for a terminal (see append_json_string).
  explicit JsonObject(std::string& out, bool terminal = false) : out_(out), terminal_(terminal) {
    out_ += '{';
  }
  JsonObject(std::string& out, JsonLines lines, bool terminal = false)
      : out_(out), terminal_(terminal), lines_(lines) {
    out_ += '{';
  }
  // Members without the braces, for objects on one line to take with
  // members(): what many objects share is written and escaped once.
  [[nodiscard]] static JsonObject members_only(std::string& out, bool terminal = false) {
    return JsonObject(out, terminal, NoBraces{});
  }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;
  ~JsonObject() = default;

  JsonObject& string(std::string_view name, std::string_view value) {
    member(name);
    append_json_string(out_, value, terminal_);
    return *this;
  }
  JsonObject& number(std::string_view name, std::uint64_t value) {
    member(name);
    // Not format_to: extract's manifest writes two numbers per entry.
    const fmt::format_int digits(value);
    out_.append(digits.data(), digits.size());
    return *this;
  }
  JsonObject& boolean(std::string_view name, bool value) {
    member(name);
    out_.append(value ? std::string_view("true") : std::string_view("false"));
    return *this;
  }
  JsonObject& null(std::string_view name) {
    member(name);
    out_ += "null";
    return *this;
  }
  // A file name: as text (bytes that are not UTF-8 shown as U+FFFD) and,
  // when it is not UTF-8, also its bytes in base64 under NAME_base64, so
  // that a script can still open the file it names.
  JsonObject& path(std::string_view name, const std::filesystem::path& value);
  // Members the caller wrote as JSON already ("a":1,"b":2), after the others
  // (on lines, they take one line).
  JsonObject& members(std::string_view json) {
    if (json.empty()) return *this;
    json_detail::start_item(out_, first_, lines_);
    out_ += json;
    return *this;
  }
  // A value the caller wrote as JSON already (an array, a nested object).
  JsonObject& raw(std::string_view name, std::string_view json) {
    member(name);
    out_ += json;
    return *this;
  }
  // The name of a member whose value the caller writes next on the same
  // text, with a JsonObject or JsonArray of its own closed before this
  // object goes on.
  JsonObject& nested(std::string_view name) {
    member(name);
    return *this;
  }
  // Closes the object; nothing may be added after.
  void close() {
    if (braces_) json_detail::close_container(out_, first_, lines_, '}');
  }

 private:
  struct NoBraces {};
  JsonObject(std::string& out, bool terminal, NoBraces /*tag*/)
      : out_(out), terminal_(terminal), braces_(false) {}

  void member(std::string_view name) {
    // ,"name": in one append rather than one a piece: a member is written
    // for every entry of a listing or a manifest, and its name is short.
    std::array<char, 64> piece;
    if (lines_ || name.size() + 4 > piece.size()) {
      member_in_pieces(name);
      return;
    }
    char* p = piece.data();
    if (!first_) *p++ = ',';
    first_ = false;
    *p++ = '"';
    p = std::copy(name.begin(), name.end(), p);
    *p++ = '"';
    *p++ = ':';
    out_.append(piece.data(), static_cast<std::size_t>(p - piece.data()));
  }
  // Any member, on lines too; out of line, so that member() stays small
  // enough to inline.
  void member_in_pieces(std::string_view name);

  std::string& out_;
  bool terminal_;
  std::optional<JsonLines> lines_;
  bool braces_ = true;
  bool first_ = true;
};

// One JSON array written element by element into `out`, each element by a
// JsonObject or JsonArray of its own on the same text.
class JsonArray {
 public:
  explicit JsonArray(std::string& out) : out_(out) { out_ += '['; }
  JsonArray(std::string& out, JsonLines lines) : out_(out), lines_(lines) { out_ += '['; }
  JsonArray(const JsonArray&) = delete;
  JsonArray& operator=(const JsonArray&) = delete;
  ~JsonArray() = default;

  // Before each element the caller writes.
  JsonArray& element() {
    json_detail::start_item(out_, first_, lines_);
    return *this;
  }
  // Closes the array; nothing may be added after.
  void close() { json_detail::close_container(out_, first_, lines_, ']'); }

 private:
  std::string& out_;
  std::optional<JsonLines> lines_;
  bool first_ = true;
};

}  // namespace brindlecot_tools
