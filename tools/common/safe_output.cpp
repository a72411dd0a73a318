// SPDX-License-Identifier: MIT
#include "safe_output.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "platform/safe_output_parts.hpp"
#include "system.hpp"

namespace brindlecot_tools {
namespace {

// Decides whether a target may be replaced, makes names for temporary files and writes whole files
// through SafeOutput. Both write_file_whole overloads create, write and commit in that order and
// return the first failure's reason; an output left uncommitted removes its temporary file when it
// is destroyed.
tl::unexpected<std::string> failure(std::string_view reason) {
  return tl::make_unexpected(std::string(reason));
}

}  // namespace

// A name no other run picks: the process id and a random number, short so
// that it fits beside a target whose name is as long as the system takes.
std::string temporary_name() {
  // Seeded once per process; atomic, so that threads asking at the same time get different
  // numbers.
  static std::atomic<std::uint64_t> counter{std::random_device{}()};
  static const std::string prefix = fmt::format(".brindlecot-{}-", process_id());
  // The step is odd, so the counter passes through all 2^64 values before one repeats.
  std::uint64_t n = counter.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed);
  // By hand, one per file written: sixteen hex digits and the suffix.
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string name = prefix + "0000000000000000.tmp";
  // Filled from the right, lowest four bits first: n = 0x2a gives fourteen zeros and then "2a",
  // with ".tmp" left untouched.
  for (std::size_t k = 0; k < 16; ++k, n >>= 4U) name[prefix.size() + 15 - k] = kDigits[n & 0xFU];
  return name;
}

std::optional<std::string> refusal(const Folder& dir, const std::string& name,
                                   const OutputRules& rules) {
  if (name.empty() || name == "." || name == "..") return folder_reason();
  const auto found = dir.examine(name);
  if (!found) {
    // Only a missing target is free to take; when examining fails otherwise, nothing is known
    // about it and the system's reason refuses it.
    if (is_missing(found.error())) return std::nullopt;
    return os_reason(found.error());
  }
  using Kind = Found::Kind;
  if (found->kind == Kind::kFolder) return folder_reason();
  if (found->kind != Kind::kFile && found->kind != Kind::kLink) return std::string(kSpecialReason);
  // Tested before `force`, which would otherwise let a command replace its own input.
  if (std::find(rules.inputs.begin(), rules.inputs.end(), found->identity) != rules.inputs.end()) {
    return std::string(kInputReason);
  }
  if (found->kind == Kind::kLink && !rules.replace_links) return std::string(kLinkReason);
  if (rules.force) return std::nullopt;
  if (found->kind == Kind::kLink) return std::string(kSymlinkReason);
  return std::string(kExistsReason);
}

OutputResult write_file_whole(const Folder& dir, std::string name, std::string_view bytes,
                              const OutputRules& rules) {
  auto outputOrErr = SafeOutput::create(dir, std::move(name), rules);
  if (!outputOrErr) return failure(outputOrErr.error());
  if (auto written = outputOrErr->write(bytes); !written) return written;
  return outputOrErr->commit();
}

OutputResult write_file_whole(const std::filesystem::path& path, std::string_view bytes,
                              const OutputRules& rules) {
  auto outputOrErr = SafeOutput::create(path, rules);
  if (!outputOrErr) return failure(outputOrErr.error());
  if (auto written = outputOrErr->write(bytes); !written) return written;
  return outputOrErr->commit();
}

}  // namespace brindlecot_tools
