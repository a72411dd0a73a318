// SPDX-License-Identifier: MIT
#include "brindlecot_dat/system_path.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace brindlecot_dat::utils {

std::filesystem::path system_path(const std::filesystem::path& path) {
  // Room for a name of 12 characters, as CreateDirectoryW asks.
  constexpr std::size_t kShortEnough = MAX_PATH - 12;
  const std::wstring& given = path.native();
  if (given.starts_with(L"\\\\?\\")) return path;
  std::wstring full;
  if (given.size() < kShortEnough && path.is_absolute()) return path;
  bool plain = path.is_absolute();
  for (const std::filesystem::path& part : path) plain = plain && part != L"." && part != L"..";
  if (plain) {
    // The prefix turns off the calls' own reading of / and of . and ..
    full = given;
    std::replace(full.begin(), full.end(), L'/', L'\\');
  } else {
    // A relative path short enough may still name a long full path.
    const DWORD length = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (length == 0) return path;
    full.resize(length);
    const DWORD written = ::GetFullPathNameW(given.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) return path;
    full.resize(written);
    if (full.size() < kShortEnough) return path;
  }
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace brindlecot_dat::utils
