// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "brindlecot_content/directory.hpp"

namespace brindlecot_content::platform {

// Follows symbolic links, so a link to a directory counts as kDirectory. Each failure of stat
// gives none, be it a missing path, a dangling link or a parent that may not be searched.
std::optional<PathKind> path_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

// Owns the open stream. Neither copied nor moved, so closedir runs once; a listing moves by
// handing over its pointer to this.
struct DirectoryListing::State {
  explicit State(DIR* opened) noexcept : dir(opened) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  State(State&&) = delete;
  State& operator=(State&&) = delete;
  ~State() { ::closedir(dir); }
  DIR* dir;
};

brindlecot_dat::IoResult<DirectoryListing> DirectoryListing::open(
    const std::filesystem::path& dir) {
  DIR* const opened = ::opendir(dir.c_str());
  if (opened == nullptr) return tl::make_unexpected(brindlecot_dat::IoError::from_errno(errno));
  return DirectoryListing(std::make_unique<State>(opened));
}

brindlecot_dat::IoResult<DirectoryListing> DirectoryListing::of(
    brindlecot_dat::utils::DirectoryHandle dir) {
  // A descriptor of its own (not a dup, which would share the position):
  // "." in the directory is the directory itself.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::make_unexpected(brindlecot_dat::IoError::from_errno(errno));
  // On success the stream takes over fd, and closedir later closes it; only a failure leaves fd to
  // be closed here.
  DIR* const opened = ::fdopendir(fd);
  if (opened == nullptr) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    (void)::close(fd);
    return tl::make_unexpected(brindlecot_dat::IoError::from_errno(err));
  }
  return DirectoryListing(std::make_unique<State>(opened));
}

DirectoryListing::DirectoryListing(std::unique_ptr<State> state) noexcept
    : state_(std::move(state)) {}
// Defaulted here, where State is complete, as destroying a unique_ptr to it requires.
DirectoryListing::DirectoryListing(DirectoryListing&&) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&&) noexcept = default;
DirectoryListing::~DirectoryListing() = default;

// Gives one bare name per call, not joined to the directory, in the order the system lists them;
// none marks the end.
brindlecot_dat::IoResult<std::optional<std::filesystem::path>> DirectoryListing::next() {
  for (;;) {
    // readdir says the end and a failure alike; errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(state_->dir);
    if (entry == nullptr) {
      if (errno != 0) return tl::make_unexpected(brindlecot_dat::IoError::from_errno(errno));
      return std::nullopt;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Copied, because entry's memory may be reused by the next readdir or freed by closedir.
    return std::filesystem::path(std::string{name});
  }
}

// The descriptor still belongs to the stream: it is valid only while the listing lives, and the
// caller must not close it.
brindlecot_dat::utils::DirectoryHandle DirectoryListing::handle() const noexcept {
  return ::dirfd(state_->dir);
}

}  // namespace brindlecot_content::platform
