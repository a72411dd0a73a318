// SPDX-License-Identifier: MIT
// The tool's command line: what it accepts, and the outcome of parsing it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace emote_inspector {

inline constexpr std::string_view kCommandName = "brindlecot-tools";
inline constexpr std::string_view kAbout =
    "Inspect the resolved soul-emote catalog from mounted ZEV content";

// The exit status of a rejected command line.
inline constexpr int kUsageErrorStatus = 2;

struct Cli {
  // Raw bytes as the operating system gave them; need not be UTF-8.
  std::filesystem::path path;
  // UTF-8; when present, the one token to resolve instead of listing.
  std::optional<std::string> token;
  // `--limit all` is the largest value: no catalog has more rows.
  std::uint64_t limit = 50;
  // The listing or the resolution as one JSON document.
  bool json = false;
};

// Parsing ends the run without doing any work: help or version (status 0,
// text for stdout) or a rejected command line (status 2, text for stderr).
struct CliExit {
  int status = 0;
  std::string out;
  std::string err;
};

using ParseOutcome = std::variant<Cli, CliExit>;

// `args` is the whole argument vector; its first element, the program name,
// is skipped. Never prints and never exits: the caller does both.
[[nodiscard]] ParseOutcome parse_cli(std::vector<std::string> args);

// A --limit value: "all" (every row: the largest value), or an optional
// "+", then at least one ASCII digit, read as decimal and fitting 64 bits.
// Anything else is none.
[[nodiscard]] std::optional<std::uint64_t> parse_limit(std::string_view text) noexcept;

}  // namespace emote_inspector
