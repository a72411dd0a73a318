// SPDX-License-Identifier: MIT
// Texts between the tools' UTF-8 and Windows' UTF-16, and the calls that
// more than one of the Windows files make.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace brindlecot_tools::windows {

// UTF-8 as UTF-16, each invalid sequence as U+FFFD.
[[nodiscard]] std::wstring wide_of(std::string_view utf8);

// UTF-16 as UTF-8, each unpaired surrogate as U+FFFD.
[[nodiscard]] std::string utf8_of(std::wstring_view wide);

// `name` in the folder at the full path `folder`.
[[nodiscard]] std::wstring joined(const std::wstring& folder, std::wstring_view name);

// A full path as the calls take it past MAX_PATH characters: with the
// "\\?\" prefix ("\\?\UNC\" for a share) once it is that long.
[[nodiscard]] std::wstring long_path(const std::wstring& full);

// Writes every byte to `file`; false with GetLastError() set when a write
// fails.
[[nodiscard]] bool write_all_to(HANDLE file, std::string_view bytes);

}  // namespace brindlecot_tools::windows
