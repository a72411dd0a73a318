// SPDX-License-Identifier: MIT
#include "json_output.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "json_writer.hpp"

namespace emote_inspector {
namespace {

using brindlecot_content::soul_emote::SoulEmoteCatalog;
using brindlecot_content::soul_emote::SoulEmoteResolution;

// Writes one row at a time; the row text is reused from row to row.
class RowWriter {
 public:
  // The stream's form is read once here, because every string of every row goes to the same
  // destination.
  explicit RowWriter(BufferedOutput& out)
      : out_(out), terminal_(out.form() == brindlecot_tools::TextForm::kTerminalSafe) {}

  // Builds the whole object before a single write and adds no newline or comma: what stands
  // between rows is the caller's business.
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
  // An absent text becomes the bare word null, while a present but empty one is still written as a
  // string, so a reader can tell the two apart.
  void optional_string(std::optional<std::string_view> text) {
    if (text) {
      string(*text);
    } else {
      row_ += "null";
    }
  }

  void string(std::string_view text) {
    brindlecot_tools::append_json_string(row_, text, terminal_);
  }

  BufferedOutput& out_;
  bool terminal_;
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
    // Tested before the separator is written, so a limit of 0 leaves the rows array empty.
    if (rows == limit) break;
    // The separator goes before a row, not after it, so the last row is never followed by a comma,
    // which JSON forbids.
    out.write(rows++ == 0 ? "\n" : ",\n");
    if (token.pose_entry) {
      writer.row(token.token, token.pose, token.pose_entry->my_emote,
                 token.pose_entry->other_emote);
    } else {
      writer.row(token.token, token.pose, std::nullopt, std::nullopt);
    }
  }
  // The comparison keeps the unsigned subtraction from wrapping: 60 tokens with limit 50 give 10,
  // and 30 tokens with limit 50 give 0.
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
