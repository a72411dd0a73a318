// SPDX-License-Identifier: MIT
// The tools' side of a file written whole or not at all: every file
// brindlecot-zev writes (cat -o, decode -o, encode -o, each file of extract,
// pack's archive) goes through the library's safe output
// (brindlecot_dat/safe_output.hpp, where its rules are), and its refusals
// are shown in the tools' words, which name the -f that lifts them.
//
// Failures are a reason in the tools' form ("{message} (os error {code})"
// for a system error); the caller shows it with the final file's name.
#pragma once

#include <string>
#include <string_view>

#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/expected.hpp"
#include "brindlecot_dat/safe_output.hpp"
#include "file_system.hpp"

namespace brindlecot_tools {

// `replace_links` false is for a tree that a link planted in it must not
// bend (extract).
using brindlecot_dat::utils::OutputRules;

// The reasons of the refusals, one place for their words.
inline constexpr std::string_view kExistsReason = "already exists; use -f to overwrite";
inline constexpr std::string_view kSymlinkReason =
    "is a symbolic link; not written through; use -f to replace the link itself";
inline constexpr std::string_view kSpecialReason = "is not a regular file; refusing to replace it";
inline constexpr std::string_view kInputReason =
    "is a file this command reads; refusing to replace it";
inline constexpr std::string_view kStreamLinkReason =
    "is a symbolic link to a device, a pipe or a standard stream; refusing to replace it";

// A refusal in the tools' words; a failure of the system as the system
// words it (os_reason).
[[nodiscard]] std::string_view output_reason(brindlecot_dat::OutputRefusal refusal) noexcept;
[[nodiscard]] std::string output_reason(const brindlecot_dat::OutputError& error);

using OutputResult = brindlecot_dat::Expected<void, std::string>;

// The whole of `bytes` as the file `name` (one component, as bytes) in `dir`.
[[nodiscard]] OutputResult write_file_whole(const Folder& dir, const std::string& name,
                                            std::string_view bytes, const OutputRules& rules);

}  // namespace brindlecot_tools
