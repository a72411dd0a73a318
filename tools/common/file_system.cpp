// SPDX-License-Identifier: MIT
// What the tools' file-system calls share on every system.
#include "file_system.hpp"

#include <cerrno>

#include "brindlecot_content/directory.hpp"
#include "brindlecot_dat/path_display.hpp"

namespace brindlecot_tools {
namespace {

using Listing = brindlecot_content::platform::DirectoryListing;

// Every name of a listing: each as path_bytes gives it, and as the system
// names it joined to `folder` (the name alone for none).
OsResult<std::vector<std::pair<std::string, std::filesystem::path>>> names_of(
    brindlecot_dat::IoResult<Listing> listingOrErr, const std::filesystem::path* folder) {
  // The library's listing, the one every tool and the repository use: it
  // reports a failure (memory included) rather than ending the process.
  if (!listingOrErr) return tl::make_unexpected(listingOrErr.error().raw_os_error());
  std::vector<std::pair<std::string, std::filesystem::path>> entries;
  for (;;) {
    auto nextOrErr = listingOrErr->next();
    if (!nextOrErr) return tl::make_unexpected(nextOrErr.error().raw_os_error());
    if (!*nextOrErr) return entries;
    std::filesystem::path& name = **nextOrErr;
    std::string bytes = brindlecot_dat::utils::path_bytes(name);
    entries.emplace_back(std::move(bytes), folder != nullptr ? *folder / name : std::move(name));
  }
}

}  // namespace

OsResult<std::vector<std::pair<std::string, std::filesystem::path>>> folder_entries(
    const std::filesystem::path& folder) {
  return names_of(Listing::open(folder), &folder);
}

OsResult<Found> Folder::examine(const std::filesystem::path& name) const {
  // The library's answer, which its safe output goes by too.
  const auto foundOrErr = brindlecot_dat::utils::examine_name(directory(), name);
  if (!foundOrErr) return tl::make_unexpected(foundOrErr.error().raw_os_error());
  if (foundOrErr->kind == Found::Kind::kMissing) {
    return tl::make_unexpected(brindlecot_dat::IoError::from_errno(ENOENT).raw_os_error());
  }
  return *foundOrErr;
}

OsResult<std::vector<std::pair<std::string, std::filesystem::path>>> Folder::names() const {
  return names_of(Listing::of(directory()), nullptr);
}

}  // namespace brindlecot_tools
