// SPDX-License-Identifier: MIT
// JSON as both tools write it: one writer for every string, so that a text
// from an archive or a file name reads the same in every command's JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "brindlecot_dat/json_text.hpp"

namespace brindlecot_tools {

// One escaping rule for every JSON string (see brindlecot_dat/json_text.hpp).
using brindlecot_dat::utils::append_json_string;

// The bytes in standard base64 (with padding), as `base64 -d` reads them.
[[nodiscard]] std::string base64(std::string_view bytes);

// One JSON object written member by member into `out`. Member names are
// the tools' own ASCII words and are written as they stand.
class JsonObject {
 public:
  // `terminal`: the object is for a terminal (see append_json_string).
  explicit JsonObject(std::string& out, bool terminal = false) : out_(out), terminal_(terminal) {
    out_ += '{';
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
    fmt::format_to(std::back_inserter(out_), "{}", value);
    return *this;
  }
  JsonObject& boolean(std::string_view name, bool value) {
    member(name);
    out_ += value ? "true" : "false";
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
  // Members the caller wrote as JSON already ("a":1,"b":2), after the others.
  JsonObject& members(std::string_view json) {
    if (json.empty()) return *this;
    if (!first_) out_ += ',';
    first_ = false;
    out_ += json;
    return *this;
  }
  // A value the caller wrote as JSON already (an array, a nested object).
  JsonObject& raw(std::string_view name, std::string_view json) {
    member(name);
    out_ += json;
    return *this;
  }
  // Closes the object; nothing may be added after.
  void close() { out_ += '}'; }

 private:
  void member(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }

  std::string& out_;
  bool terminal_;
  bool first_ = true;
};

}  // namespace brindlecot_tools
