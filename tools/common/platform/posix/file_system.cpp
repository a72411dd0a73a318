// SPDX-License-Identifier: MIT
#include "file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "system.hpp"

namespace brindlecot_tools {
namespace {

Found found_of(const struct stat& st) {
  Found found;
  found.kind = S_ISREG(st.st_mode)   ? Found::Kind::kFile
               : S_ISDIR(st.st_mode) ? Found::Kind::kFolder
               : S_ISLNK(st.st_mode) ? Found::Kind::kLink
                                     : Found::Kind::kOther;
  found.identity = {st.st_dev, st.st_ino};
  found.size = static_cast<std::uint64_t>(st.st_size);
  return found;
}

tl::unexpected<std::string> os_failure(int code) { return tl::make_unexpected(os_reason(code)); }

}  // namespace

// A path made from a std::string keeps its bytes unchanged.
std::filesystem::path path_of_bytes(std::string_view bytes) { return std::string(bytes); }

std::optional<FileIdentity> identity_of_stdin() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

OsResult<Found> examine(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return tl::make_unexpected(errno);
  return found_of(st);
}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) (void)::close(fd_);
}

brindlecot_dat::Expected<Folder, std::string> Folder::open(const std::filesystem::path& path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  return Folder(fd);
}

brindlecot_dat::Expected<Folder, std::string> Folder::duplicate() const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return os_failure(errno);
  return Folder(fd);
}

brindlecot_dat::Expected<Folder, std::string> Folder::child(const std::string& component) const {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(fd_, component.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    // Made by us or by another run meanwhile: either way, opened next.
    if (::mkdirat(fd_, component.c_str(), 0777) != 0 && errno != EEXIST) return os_failure(errno);
    fd = ::openat(fd_, component.c_str(), kFlags);
  }
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::fstatat(fd_, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return tl::make_unexpected(std::string(kLinkReason));
    }
    return os_failure(err);
  }
  return Folder(fd);
}

brindlecot_dat::utils::DirectoryHandle Folder::directory() const noexcept { return fd_; }

OsResult<InputFile> InputFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK: a file swapped for a FIFO since it was examined must not
  // hang here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return tl::make_unexpected(errno);
  return InputFile(fd);
}

InputFile::InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InputFile::~InputFile() {
  if (fd_ >= 0) (void)::close(fd_);
}

OsResult<std::uint64_t> InputFile::regular_size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return tl::make_unexpected(EINVAL);
  return static_cast<std::uint64_t>(st.st_size);
}

OsResult<std::size_t> InputFile::read(std::span<char> buffer) const {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return tl::make_unexpected(errno);
  }
}

}  // namespace brindlecot_tools
