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

// A path as the calls take it past MAX_PATH characters: the library's
// system_path, which every opening of a path goes through.
[[nodiscard]] std::wstring long_path(const std::wstring& full);

}  // namespace brindlecot_tools::windows
