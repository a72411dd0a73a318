// SPDX-License-Identifier: MIT
// The folder layout that `extract` writes and `pack` reads: one file per key
// at DIR/<namespace path>/<key file name>, and the manifest beside them.
//
// A label may hold any UTF-8 but NUL, so it is a hostile path: the rule
// below turns it into relative components that never climb out, never hide,
// never come out empty, and that Windows would keep as they stand, and back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zev_inspector::layout {

// Its leading dot never comes out of path_of_label, so no namespace folder
// can take its name.
inline constexpr std::string_view kManifestName = ".zev-manifest.json";

// The label's relative path, components joined with '/'. A '/' between two
// non-empty parts separates folders; any other '/' is written %2F. Within a
// component, '%', '\', the controls 0x01-0x1F and 0x7F, the characters
// Windows reserves (< > : " | ? *) and bytes that are not UTF-8 are written
// %XX (upper-case hex); so is a '.' at the start or end of a component and a
// space at its end. Every other byte is kept.
[[nodiscard]] std::string path_of_label(std::string_view label);

// A component of path_of_label's in a second form for the same text, for a
// file system that takes two components for one name (one that folds case,
// or normalises Unicode): every letter and every byte above 0x7F also written
// %XX, the escapes kept. label_of_path reads it back to the same label, and
// two different components never come out the same, whatever case either
// is in.
[[nodiscard]] std::string distinct_component(std::string_view component);

// The label a relative path stands for: split at '/', each component
// percent-decoded, joined with '/'. None when a '%' is not followed by two
// hex digits, a NUL comes out, or the result is not a valid label.
[[nodiscard]] std::optional<std::string> label_of_path(std::string_view relative);

// "0x" and the file id as eight upper-case hex digits: "0x0E000007".
[[nodiscard]] std::string file_name_of(std::uint32_t file_id);

// The file id a file name stands for: "0x", eight hex digits of either case,
// then nothing or an extension ("0x0e000007.txt"). None for anything else.
[[nodiscard]] std::optional<std::uint32_t> file_id_of(std::string_view file_name);

// The folder of one archive's copies: its file name without the ".zev"
// extension, written as one component by the rule above.
[[nodiscard]] std::string folder_of_archive(const std::filesystem::path& file_name);

}  // namespace zev_inspector::layout
