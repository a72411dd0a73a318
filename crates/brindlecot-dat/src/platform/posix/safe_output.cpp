// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "brindlecot_dat/safe_output.hpp"
#include "platform/platform.hpp"
#include "platform/safe_output_parts.hpp"

namespace brindlecot_dat {
namespace platform {

unsigned long process_id() noexcept { return static_cast<unsigned long>(::getpid()); }

IoError folder_error() { return IoError::from_errno(EISDIR); }

bool is_open(utils::NativeHandle file) noexcept { return file >= 0; }

IoError closed_file_error() { return IoError::from_errno(EBADF); }

}  // namespace platform

namespace utils {
namespace {

using platform::Found;

tl::unexpected<OutputError> failure(int err) {
  return tl::make_unexpected(OutputError(IoError::from_errno(err)));
}

// The temporary files that exist, for the signal handler: a fixed table,
// since the handler may neither allocate nor lock. Each thread writing holds
// at most one file at a time, so a few slots would do.
constexpr std::size_t kSlots = 64;
constexpr std::size_t kTempNameMax = 40;
enum SlotState : int { kFree = 0, kBusy = 1, kListed = 2 };
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

struct Slot {
  std::atomic<int> state{kFree};
  int dir_fd = -1;
  std::array<char, kTempNameMax> name{};
};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): read by a signal handler
std::array<Slot, kSlots> g_slots;

extern "C" void remove_temporaries(int signal_number) {
  const int saved = errno;
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kListed) {
      (void)::unlinkat(slot.dir_fd, slot.name.data(), 0);
    }
  }
  errno = saved;
  // SA_RESETHAND has put the default action back: once this returns, the
  // signal ends the process as it would have without us.
  (void)::raise(signal_number);
}

// Once, before the first temporary file, for each signal whose action is
// the default: one the program handles or ignores (nohup) stays so.
void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      if (::sigaction(signal_number, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
          old.sa_handler != SIG_DFL) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = remove_temporaries;
      ::sigemptyset(&action.sa_mask);
      for (const int other : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&action.sa_mask, other);
      action.sa_flags = static_cast<int>(SA_RESETHAND);
      (void)::sigaction(signal_number, &action, nullptr);
    }
  });
}

// Lists a temporary file for the handler; -1 when every slot is taken (the
// file is then still removed on every failure but a signal).
int list_temporary(int dir_fd, const std::string& name) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) {
      continue;
    }
    g_slots[i].dir_fd = dir_fd;
    const std::size_t n = std::min(name.size(), kTempNameMax - 1);
    std::memcpy(g_slots[i].name.data(), name.data(), n);
    g_slots[i].name[n] = '\0';
    g_slots[i].state.store(kListed, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void unlist_temporary(int slot) {
  if (slot >= 0)
    g_slots[static_cast<std::size_t>(slot)].state.store(kFree, std::memory_order_release);
}

// Moves `temp` to `name` without replacing anything there: renameat2's
// RENAME_NOREPLACE, else (a system or file system without it) a hard link
// and an unlink, else, where there are no hard links either, a check
// followed by a rename (a file that appears between the two is lost).
int rename_no_replace(int dir_fd, const char* temp, const char* name) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(dir_fd, temp, dir_fd, name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#endif
  if (::linkat(dir_fd, temp, dir_fd, name, 0) == 0) {
    (void)::unlinkat(dir_fd, temp, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dir_fd, temp, dir_fd, name) == 0 ? 0 : errno;
}

// A directory opened only to name files in it: without the right to read
// it where the system allows (O_PATH).
#ifdef O_PATH
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// What stands at `name` in `dir_fd`, a link not followed.
IoResult<Found> examine(int dir_fd, const std::filesystem::path& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Found{Found::Kind::kMissing, {}};
    return tl::make_unexpected(IoError::from_errno(errno));
  }
  const Found::Kind kind = S_ISREG(st.st_mode)   ? Found::Kind::kFile
                           : S_ISDIR(st.st_mode) ? Found::Kind::kFolder
                           : S_ISLNK(st.st_mode) ? Found::Kind::kLink
                                                 : Found::Kind::kOther;
  return Found{kind, {st.st_dev, st.st_ino}};
}

std::optional<OutputError> refusal(int dir_fd, const std::filesystem::path& name,
                                   const OutputRules& rules) {
  const auto examine_name = [&] { return examine(dir_fd, name); };
  return platform::refusal(name, examine_name, rules);
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

SafeOutput::SafeOutput(SafeOutput&& other) noexcept
    : dir_fd_(other.dir_fd_),
      owns_dir_(std::exchange(other.owns_dir_, false)),
      name_(std::move(other.name_)),
      force_(other.force_),
      replace_links_(other.replace_links_),
      inputs_(other.inputs_),
      file_(std::exchange(other.file_, -1)),
      written_(other.written_),
      temp_name_(std::move(other.temp_name_)),
      slot_(std::exchange(other.slot_, -1)) {
  other.temp_name_.clear();
}

SafeOutput::~SafeOutput() {
  discard();
  if (owns_dir_) (void)::close(dir_fd_);
}

void SafeOutput::discard() noexcept {
  if (file_ >= 0) (void)::close(file_);
  file_ = -1;
  if (!temp_name_.empty()) (void)::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
  unlist_temporary(slot_);
  slot_ = -1;
}

OutputResult<SafeOutput> SafeOutput::create(DirectoryHandle dir, const std::filesystem::path& name,
                                            const OutputRules& rules) {
  if (auto refused = refusal(dir, name, rules)) return tl::make_unexpected(std::move(*refused));
  install_handlers();
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = platform::temporary_name();
    // Listed before it exists, so that no moment has it on disk unlisted.
    const int slot = list_temporary(dir, temp.native());
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    const int fd =
        ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      SafeOutput output(name, rules, fd, std::move(temp), slot);
      output.dir_fd_ = dir;
      return output;
    }
    const int err = errno;
    unlist_temporary(slot);
    if (err != EEXIST || attempt == 100) return failure(err);
  }
}

OutputResult<SafeOutput> SafeOutput::create(const std::filesystem::path& path,
                                            const OutputRules& rules) {
  const std::filesystem::path parent = path.parent_path();
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int dir = ::open(parent.empty() ? "." : parent.c_str(), kDirectoryFlags);
  if (dir < 0) return failure(errno);
  auto outputOrErr = create(dir, path.filename(), rules);
  if (!outputOrErr) {
    (void)::close(dir);
    return outputOrErr;
  }
  // The descriptor stays the same number: the handler's entry holds.
  outputOrErr->owns_dir_ = true;
  return outputOrErr;
}

OutputResult<void> SafeOutput::commit() {
  if (file_ < 0) return failure(EBADF);
  // A write the file system deferred can still fail here (NFS, a quota).
  const int closed = ::close(file_);
  file_ = -1;
  if (closed != 0) {
    const int err = errno;
    discard();
    return failure(err);
  }
  int err = 0;
  if (force_) {
    // Looked at again: the target may have changed while the bytes went out.
    if (auto refused = refusal(dir_fd_, name_, {true, inputs_, replace_links_})) {
      discard();
      return tl::make_unexpected(std::move(*refused));
    }
    err = ::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) == 0 ? 0 : errno;
  } else {
    err = rename_no_replace(dir_fd_, temp_name_.c_str(), name_.c_str());
  }
  if (err != 0) {
    discard();
    if (err == EEXIST) return tl::make_unexpected(OutputError(OutputRefusal::kExists));
    return failure(err);
  }
  temp_name_.clear();
  unlist_temporary(slot_);
  slot_ = -1;
  return {};
}

}  // namespace utils
}  // namespace brindlecot_dat
