// SPDX-License-Identifier: MIT
// What each system's calls for the safe output share with its rules, which
// are written once in safe_output.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "brindlecot_dat/safe_output.hpp"

namespace brindlecot_dat::platform {

// What stands at a target's name, a link not followed.
struct Found {
  enum class Kind { kMissing, kFile, kFolder, kLink, kOther } kind = Kind::kOther;
  utils::FileIdentity identity;
};

// Why the target `name` may not be replaced under `rules`, `examine` telling
// what stands there; none when it may, or when nothing does.
[[nodiscard]] std::optional<OutputError> refusal(const std::filesystem::path& name,
                                                 const std::function<IoResult<Found>()>& examine,
                                                 const utils::OutputRules& rules);

// A temporary file's name that no other run picks.
[[nodiscard]] std::filesystem::path temporary_name();

// The system's error for a target that is a folder.
[[nodiscard]] IoError folder_error();

// Whether `file` is an open file, and the system's error for one that is not.
[[nodiscard]] bool is_open(utils::NativeHandle file) noexcept;
[[nodiscard]] IoError closed_file_error();

// The process id, for names no other run picks.
[[nodiscard]] unsigned long process_id() noexcept;

}  // namespace brindlecot_dat::platform
