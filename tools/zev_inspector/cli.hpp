// SPDX-License-Identifier: MIT
// brindlecot-zev's command line: COMMAND [OPTIONS] PATH [KEY].
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_line.hpp"

namespace zev_inspector {

inline constexpr std::string_view kCommandName = "brindlecot-zev";
inline constexpr std::string_view kAbout =
    "List, extract, check and pack ZEV archives, and show which archive serves a key";

using brindlecot_tools::CliExit;
using brindlecot_tools::kUsageErrorStatus;

enum class Command { kLs, kCat, kWhich, kCheck, kExtract, kPack, kDecode, kEncode };

// A key as the system's messages write it: NAMESPACE:0xXXXXXXXX.
struct Key {
  std::string namespace_;
  std::uint32_t file_id = 0;
};

// "NAMESPACE:0x" and exactly eight hexadecimal digits; the namespace is
// everything before the last colon and must be a valid label. The reason
// when it is not.
[[nodiscard]] std::variant<Key, std::string> parse_key(std::string_view text);
// The text parse_key reads: brindlecot_dat::key_text, as every key is written.
[[nodiscard]] std::string format_key(std::string_view namespace_label, std::uint32_t file_id);

struct ZevCli {
  Command command = Command::kLs;
  // Raw bytes as the operating system gave them.
  std::filesystem::path path;
  std::optional<Key> key;
  std::optional<std::filesystem::path> output;
  // -o as given when it names standard output ("-", /dev/stdout): `output`
  // is then none, as without -o.
  std::optional<std::filesystem::path> output_to_stdout;
  // Replace files that exist (cat -o, extract).
  bool force = false;
  // extract: where (-C), which keys (patterns over the key text, exact
  // labels), and every reachable copy of every archive instead of the
  // served ones.
  std::filesystem::path directory;
  std::vector<std::string> globs;
  std::vector<std::string> namespaces;
  bool all_copies = false;
  // extract: known types (the chat pose table) as their editable document.
  bool decode = false;
  bool json = false;
  // pack: the zstd level, and the archive OUT must mount before.
  int level = 3;
  std::optional<std::filesystem::path> before;
  // check, extract, pack: -j N; none (or 0) for one per usable core.
  std::optional<std::size_t> threads;
};

// The most threads -j takes.
inline constexpr std::size_t kMaxThreads = 256;

using ParseOutcome = std::variant<ZevCli, CliExit>;

// `args` is the whole argument vector, program name first. Never prints.
[[nodiscard]] ParseOutcome parse_cli(std::vector<std::string> args);

}  // namespace zev_inspector
