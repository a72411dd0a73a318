// SPDX-License-Identifier: MIT
// Paths shown in messages, and compared as the tools compare them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include "brindlecot_dat/export.hpp"

namespace brindlecot_dat::utils {

// A path as text: its bytes as UTF-8, each invalid sequence shown as U+FFFD.
// On Windows the UTF-16 path as UTF-8, each unpaired surrogate as U+FFFD.
BRINDLECOT_DAT_EXPORT std::string display_path(const std::filesystem::path& path);

// A path as the bytes that are compared and sorted: the system's own bytes,
// which need not be UTF-8; on Windows the UTF-8 form of the path, unpaired
// surrogates as U+FFFD.
BRINDLECOT_DAT_EXPORT std::string path_bytes(const std::filesystem::path& path);
// Characters of a path (a part of its native() string) as path_bytes()
// gives them.
BRINDLECOT_DAT_EXPORT std::string native_bytes(
    std::basic_string_view<std::filesystem::path::value_type> units);
// Whether `a` comes before `b` in byte order of their path_bytes().
[[nodiscard]] BRINDLECOT_DAT_EXPORT bool path_bytes_less(const std::filesystem::path& a,
                                                         const std::filesystem::path& b) noexcept;

}  // namespace brindlecot_dat::utils
