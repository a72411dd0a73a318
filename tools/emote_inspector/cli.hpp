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

#include "command_line.hpp"

namespace emote_inspector {

inline constexpr std::string_view kCommandName = "brindlecot-tools";
inline constexpr std::string_view kAbout =
    "Inspect the resolved soul-emote catalog from mounted ZEV content";

using brindlecot_tools::CliExit;
using brindlecot_tools::kUsageErrorStatus;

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

using ParseOutcome = std::variant<Cli, CliExit>;

// `args` is the whole argument vector; its first element, the program name,
// is skipped. Never prints and never exits: the caller does both.
[[nodiscard]] ParseOutcome parse_cli(std::vector<std::string> args);

// A --limit value: "all" (every row: the largest value), or an optional
// "+", then at least one ASCII digit, read as decimal and fitting 64 bits.
// Anything else is none.
[[nodiscard]] std::optional<std::uint64_t> parse_limit(std::string_view text) noexcept;

}  // namespace emote_inspector
