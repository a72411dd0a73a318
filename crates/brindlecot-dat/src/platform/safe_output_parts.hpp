// SPDX-License-Identifier: MIT
// What each system's calls for the safe output share with its rules, which
// are written once in safe_output.cpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "brindlecot_dat/safe_output.hpp"

namespace brindlecot_dat::platform {

// What stands at a target's name, a link not followed.
struct Found {
  using Kind = utils::NameFound::Kind;
  Kind kind = Kind::kOther;
  utils::FileIdentity identity;
  // For a link: what it leads to (kMissing when nothing or unknown), and
  // whether that is the file of one of the process's standard streams.
  Kind target = Kind::kMissing;
  bool standard_stream = false;
};

// Why the target `name` may not be replaced under `rules`, `examine` telling
// what stands there; none when it may, or when nothing does.
[[nodiscard]] std::optional<OutputError> refusal(const std::filesystem::path& name,
                                                 const std::function<IoResult<Found>()>& examine,
                                                 const utils::OutputRules& rules);

// A temporary file's name that no other run picks: the prefix, the process
// id, '-', sixteen hex digits and the suffix.
inline constexpr std::string_view kTemporaryPrefix = ".brindlecot-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
[[nodiscard]] std::filesystem::path temporary_name();
// The longest of those names, a process id of as many digits as its type
// holds: what the signal handler's table must keep whole.
inline constexpr std::size_t kTemporaryNameMax = kTemporaryPrefix.size() +
                                                 std::numeric_limits<unsigned long>::digits10 + 1 +
                                                 1 + 16 + kTemporarySuffix.size();

// Whether `path`, which is not "-", names the process's standard output
// (names_standard_output).
[[nodiscard]] bool standard_output_at(const std::filesystem::path& path);

// The system's error for a target that is a folder.
[[nodiscard]] IoError folder_error();

// Whether `file` is an open file, and the system's error for one that is not.
[[nodiscard]] bool is_open(utils::NativeHandle file) noexcept;
[[nodiscard]] IoError closed_file_error();

// The process id, for names no other run picks.
[[nodiscard]] unsigned long process_id() noexcept;

}  // namespace brindlecot_dat::platform
