// SPDX-License-Identifier: MIT
#include "file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "system.hpp"

namespace brindlecot_tools {
namespace {

tl::unexpected<std::string> os_failure(int code) { return tl::make_unexpected(os_reason(code)); }

}  // namespace

// A path made from a std::string keeps its bytes unchanged.
std::filesystem::path path_of_bytes(std::string_view bytes) { return std::string(bytes); }

// Device and inode together identify the file whatever path led to it. A pipe or terminal on stdin
// gives none.
std::optional<FileIdentity> identity_of_stdin() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// -1 stands for no descriptor, which the destructor leaves alone.
Folder::Folder() noexcept : handle_(-1) {}

// The source is left at -1, so the descriptor is closed only once.
Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  // The folder held until now passes to `other` and is closed when that is destroyed; moving onto
  // itself changes nothing.
  std::swap(handle_, other.handle_);
  return *this;
}

Folder::~Folder() {
  if (handle_ >= 0) (void)::close(handle_);
}

brindlecot_dat::Expected<Folder, std::string> Folder::open(const std::filesystem::path& path) {
  // An empty path means the current directory, as the parent of a bare file name is empty.
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  return Folder(fd, {});
}

brindlecot_dat::Expected<Folder, std::string> Folder::duplicate() const {
  // The copy has a descriptor of its own, so either Folder may be closed first.
  const int fd = ::fcntl(handle_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return os_failure(errno);
  return Folder(fd, {});
}

brindlecot_dat::Expected<Folder, std::string> Folder::child(const std::string& component) const {
  // O_NOFOLLOW keeps a symbolic link named `component` from leading out of this folder.
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(handle_, component.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    // Made by us or by another run meanwhile: either way, opened next.
    if (::mkdirat(handle_, component.c_str(), 0777) != 0 && errno != EEXIST)
      return os_failure(errno);
    // Opened with the same flags, so a link or plain file that took the name meanwhile is refused
    // too.
    fd = ::openat(handle_, component.c_str(), kFlags);
  }
  if (fd < 0) {
    // Kept before fstatat() can overwrite errno. The open's own code may not tell a link from a
    // plain file, so the entry is examined to give the clearer reason.
    const int err = errno;
    struct stat st {};
    if (::fstatat(handle_, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return tl::make_unexpected(std::string(kLinkReason));
    }
    return os_failure(err);
  }
  return Folder(fd, {});
}

// Only lent: this Folder still closes it, so it must outlive the use.
brindlecot_dat::utils::DirectoryHandle Folder::directory() const noexcept { return handle_; }

// Unlike child(), creates nothing when the name is missing, and hands back the bare error code
// rather than text.
OsResult<Folder> Folder::open_folder(const std::filesystem::path& name) const {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int fd = ::openat(handle_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return tl::make_unexpected(errno);
  return Folder(fd, {});
}

OsResult<FileIdentity> Folder::identity() const {
  struct stat st {};
  // Asks the open descriptor, not a path, so a rename since opening cannot change the answer.
  if (::fstat(handle_, &st) != 0) return tl::make_unexpected(errno);
  return FileIdentity{st.st_dev, st.st_ino};
}

OsResult<brindlecot_dat::utils::NativeHandle> anonymous_file() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return tl::make_unexpected(ec.value());
  std::string name = (dir / ".brindlecot-XXXXXX").string();
  // mkostemp() replaces the X's in place, hence the writable string, and creates the file itself,
  // so no existing file is opened.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return tl::make_unexpected(errno);
  // Gone from the folder at once: only the descriptor reaches it now.
  (void)::unlink(name.c_str());
  // The caller owns the descriptor; closing the last one frees the file's space.
  return fd;
}

OsResult<InputFile> InputFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK: a file swapped for a FIFO since it was examined must not
  // hang here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return tl::make_unexpected(errno);
  return InputFile(fd);
}

// As open(), but relative to the folder's descriptor, so it still finds the file if the folder's
// path has since changed.
OsResult<InputFile> InputFile::open_in(const Folder& folder, const std::filesystem::path& name) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int fd =
      ::openat(folder.directory(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return tl::make_unexpected(errno);
  return InputFile(fd);
}

OsResult<FileIdentity> InputFile::identity() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return tl::make_unexpected(errno);
  return FileIdentity{st.st_dev, st.st_ino};
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InputFile::~InputFile() {
  if (handle_ >= 0) (void)::close(handle_);
}

OsResult<std::uint64_t> InputFile::regular_size() const {
  struct stat st {};
  // The type is checked here, after opening: a FIFO or device opens without waiting and is then
  // turned away with EINVAL, as is a failed fstat().
  if (::fstat(handle_, &st) != 0 || !S_ISREG(st.st_mode)) return tl::make_unexpected(EINVAL);
  return static_cast<std::uint64_t>(st.st_size);
}

OsResult<std::size_t> InputFile::read(std::span<char> buffer) const {
  for (;;) {
    const ssize_t n = ::read(handle_, buffer.data(), buffer.size());
    // May be fewer bytes than asked for; 0 for a non-empty buffer means the end of the file, so
    // callers read on until then.
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal that interrupts the read before any byte arrives is no failure: the loop tries
    // again.
    if (errno != EINTR) return tl::make_unexpected(errno);
  }
}

}  // namespace brindlecot_tools
