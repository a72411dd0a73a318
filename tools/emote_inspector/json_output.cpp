// SPDX-License-Identifier: MIT
#include "json_output.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "terminal_text.hpp"

namespace emote_inspector {
namespace {

using brindlecot_content::soul_emote::SoulEmoteCatalog;
using brindlecot_content::soul_emote::SoulEmoteResolution;

// Writes JSON strings with the library's escaping, one row at a time; the
// string value and the row text are reused from row to row.
class RowWriter {
 public:
  explicit RowWriter(BufferedOutput& out) : out_(out) {}

  void row(std::string_view token, std::string_view pose, std::optional<std::string_view> my_emote,
           std::optional<std::string_view> other_emote) {
    row_.clear();
    row_ += R"({"token":)";
    string(token);
    row_ += R"(,"pose":)";
    string(pose);
    row_ += R"(,"my_emote":)";
    optional_string(my_emote);
    row_ += R"(,"other_emote":)";
    optional_string(other_emote);
    row_ += '}';
    out_.write(row_);
  }

 private:
  void optional_string(std::optional<std::string_view> text) {
    if (text) {
      string(*text);
    } else {
      row_ += "null";
    }
  }

  // The library escapes quotes, backslashes and C0 controls. DEL, the C1
  // controls and the bidirectional formatting characters are valid in a JSON
  // string as they are; they are escaped here too, in JSON's own form. The
  // catalog's texts are UTF-8 (invalid bytes were replaced when decoded), so
  // the library's replacement of invalid UTF-8 never changes one.
  void string(std::string_view text) {
    if (!may_need_escape(text)) {
      // Nothing here that JSON or a terminal needs escaped: the text as it
      // stands is the string's content.
      row_ += '"';
      row_.append(text);
      row_ += '"';
      return;
    }
    value_.get_ref<std::string&>().assign(text.data(), text.size());
    const std::string dumped =
        value_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (std::size_t i = 0; i < dumped.size();) {
      const auto lead = static_cast<unsigned char>(dumped[i]);
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      std::uint32_t cp = length == 1 ? lead : lead & (0x7Fu >> length);
      for (std::size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(dumped[i + k]) & 0x3Fu);
      }
      if (brindlecot_tools::acts_on_terminal(cp)) {
        fmt::format_to(std::back_inserter(row_), "\\u{:04x}", cp);
      } else {
        row_.append(dumped, i, length);
      }
      i += length;
    }
  }

  // False when no byte of the text is a quote, a backslash, a C0 control,
  // DEL, or the lead byte of UTF-8 sequences among which are the C1
  // controls (0xC2) and the bidirectional formatting characters (0xE2).
  static bool may_need_escape(std::string_view text) noexcept {
    static constexpr auto kFlagged = [] {
      std::array<bool, 256> flagged{};
      for (std::size_t b = 0; b < 0x20; ++b) flagged[b] = true;
      for (const std::size_t b : {0x22U, 0x5CU, 0x7FU, 0xC2U, 0xE2U}) flagged[b] = true;
      return flagged;
    }();
    bool flagged = false;
    // No early exit: a branch-free pass over a short text is cheaper.
    for (const char c : text) flagged |= kFlagged[static_cast<unsigned char>(c)];
    return flagged;
  }

  BufferedOutput& out_;
  nlohmann::json value_ = std::string();
  std::string row_;
};

}  // namespace

void write_json_listing(const SoulEmoteCatalog& catalog, std::uint64_t limit, BufferedOutput& out) {
  const auto& tokens = catalog.tokens();
  out.write(
      fmt::format(R"({{"tokens":{},"poses":{},"rows":[)", tokens.size(), catalog.poses().size()));
  RowWriter writer(out);
  std::uint64_t rows = 0;
  for (const auto& [key, token] : tokens) {
    if (rows == limit) break;
    out.write(rows++ == 0 ? "\n" : ",\n");
    if (token.pose_entry) {
      writer.row(token.token, token.pose, token.pose_entry->my_emote,
                 token.pose_entry->other_emote);
    } else {
      writer.row(token.token, token.pose, std::nullopt, std::nullopt);
    }
  }
  const std::uint64_t truncated = tokens.size() > limit ? tokens.size() - limit : 0;
  out.write(fmt::format(R"({}],"truncated":{}}})"
                        "\n",
                        rows == 0 ? "" : "\n", truncated));
}

void write_json_resolution(const SoulEmoteResolution& resolution, BufferedOutput& out) {
  RowWriter(out).row(resolution.token, resolution.pose, resolution.my_emote,
                     resolution.other_emote);
  out.write("\n");
}

}  // namespace emote_inspector
