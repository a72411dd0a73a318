// SPDX-License-Identifier: MIT
// What the tools' file-system calls share on every system.
#include "file_system.hpp"

#include "brindlecot_content/directory.hpp"
#include "brindlecot_dat/path_display.hpp"

namespace brindlecot_tools {

OsResult<std::vector<std::pair<std::string, std::filesystem::path>>> folder_entries(
    const std::filesystem::path& folder) {
  // The library's listing, the one every tool and the repository use: it
  // reports a failure (memory included) rather than ending the process.
  auto listingOrErr = brindlecot_content::platform::DirectoryListing::open(folder);
  if (!listingOrErr) return tl::make_unexpected(listingOrErr.error().raw_os_error());
  std::vector<std::pair<std::string, std::filesystem::path>> entries;
  for (;;) {
    auto nextOrErr = listingOrErr->next();
    if (!nextOrErr) return tl::make_unexpected(nextOrErr.error().raw_os_error());
    if (!*nextOrErr) return entries;
    const std::filesystem::path& name = **nextOrErr;
    entries.emplace_back(brindlecot_dat::utils::path_bytes(name), folder / name);
  }
}

OsResult<std::vector<std::pair<std::string, std::filesystem::path>>> Folder::names() const {
  auto listingOrErr = brindlecot_content::platform::DirectoryListing::of(directory());
  if (!listingOrErr) return tl::make_unexpected(listingOrErr.error().raw_os_error());
  std::vector<std::pair<std::string, std::filesystem::path>> entries;
  for (;;) {
    auto nextOrErr = listingOrErr->next();
    if (!nextOrErr) return tl::make_unexpected(nextOrErr.error().raw_os_error());
    if (!*nextOrErr) return entries;
    std::filesystem::path& name = **nextOrErr;
    std::string bytes = brindlecot_dat::utils::path_bytes(name);
    entries.emplace_back(std::move(bytes), std::move(name));
  }
}

}  // namespace brindlecot_tools
