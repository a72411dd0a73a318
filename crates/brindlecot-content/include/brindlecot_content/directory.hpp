// SPDX-License-Identifier: MIT
// The file system as the repository and the tools see it: what a path
// names, and the names in a directory. One implementation per system, under
// src/platform/posix and src/platform/windows, of which the build takes
// one; nothing else lists a folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "brindlecot_content/export.hpp"
#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/native_handle.hpp"

namespace brindlecot_content::platform {

enum class PathKind { kDirectory, kOther };

// What `path` names, symbolic links followed; none when it cannot be
// examined (it does not exist, or may not be looked at).
BRINDLECOT_CONTENT_EXPORT std::optional<PathKind> path_kind(const std::filesystem::path& path);

// The names in one directory, in the system's order, "." and ".." left out.
class BRINDLECOT_CONTENT_EXPORT DirectoryListing {
 public:
  // The directory at `dir`, or the system's reason it cannot be listed.
  static brindlecot_dat::IoResult<DirectoryListing> open(const std::filesystem::path& dir);
  // The open directory `dir` itself, never found again by its path (on
  // POSIX; Windows lists by path, the handle's holder keeps the directory
  // from being renamed).
  static brindlecot_dat::IoResult<DirectoryListing> of(brindlecot_dat::utils::DirectoryHandle dir);
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  DirectoryListing(DirectoryListing&&) noexcept;
  DirectoryListing& operator=(DirectoryListing&&) noexcept;
  ~DirectoryListing();

  // The next name, as the system names the file; none after the last; the
  // system's reason when the listing cannot go on.
  brindlecot_dat::IoResult<std::optional<std::filesystem::path>> next();
  // The directory, to open its names relative to.
  brindlecot_dat::utils::DirectoryHandle handle() const noexcept;

 private:
  struct State;
  explicit DirectoryListing(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace brindlecot_content::platform
