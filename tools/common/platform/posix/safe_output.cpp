// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/safe_output_parts.hpp"
#include "safe_output.hpp"
#include "system.hpp"
#include "write_all.hpp"

namespace brindlecot_tools {
namespace {

tl::unexpected<std::string> failure(std::string_view reason) {
  return tl::make_unexpected(std::string(reason));
}

// The temporary files that exist, for the signal handler: a fixed table,
// since the handler may neither allocate nor lock. Each extract worker holds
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

// Once, before the first temporary file: a signal that was ignored when the
// process started (nohup) stays ignored.
void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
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
int list_temporary(int dir_fd, std::string_view name) {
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
// RENAME_NOREPLACE, else a hard link and an unlink where the file system
// refuses that flag, else, where it has no hard links either, a check
// followed by a rename (a file that appears between the two is lost).
int rename_no_replace(int dir_fd, const char* temp, const char* name) {
  if (::renameat2(dir_fd, temp, dir_fd, name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (::linkat(dir_fd, temp, dir_fd, name, 0) == 0) {
    (void)::unlinkat(dir_fd, temp, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dir_fd, temp, dir_fd, name) == 0 ? 0 : errno;
}

}  // namespace

std::string folder_reason() { return os_reason(EISDIR); }

SafeOutput::SafeOutput(const Folder* dir, std::string name, const OutputRules& rules, int fd,
                       std::string temp_name, int slot) noexcept
    : dir_(dir),
      name_(std::move(name)),
      force_(rules.force),
      replace_links_(rules.replace_links),
      inputs_(rules.inputs),
      file_(fd),
      temp_name_(std::move(temp_name)),
      slot_(slot) {}

SafeOutput::SafeOutput(SafeOutput&& other) noexcept
    : dir_(other.dir_),
      own_dir_(std::move(other.own_dir_)),
      name_(std::move(other.name_)),
      force_(other.force_),
      replace_links_(other.replace_links_),
      inputs_(other.inputs_),
      file_(std::exchange(other.file_, -1)),
      temp_name_(std::move(other.temp_name_)),
      slot_(std::exchange(other.slot_, -1)) {
  other.temp_name_.clear();
}

SafeOutput::~SafeOutput() { discard(); }

void SafeOutput::discard() noexcept {
  if (file_ >= 0) (void)::close(file_);
  file_ = -1;
  if (!temp_name_.empty()) (void)::unlinkat(dir().native(), temp_name_.c_str(), 0);
  temp_name_.clear();
  unlist_temporary(slot_);
  slot_ = -1;
}

brindlecot_dat::Expected<SafeOutput, std::string> SafeOutput::create(const Folder& dir,
                                                                     std::string name,
                                                                     const OutputRules& rules) {
  if (auto reason = refusal(dir, name, rules)) return failure(*reason);
  install_handlers();
  for (int attempt = 0;; ++attempt) {
    std::string temp = temporary_name();
    // Listed before it exists, so that no moment has it on disk unlisted.
    const int slot = list_temporary(dir.native(), temp);
    const int fd = ::openat(dir.native(), temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return SafeOutput(&dir, std::move(name), rules, fd, std::move(temp), slot);
    const int err = errno;
    unlist_temporary(slot);
    if (err != EEXIST || attempt == 100) return failure(os_reason(err));
  }
}

brindlecot_dat::Expected<SafeOutput, std::string> SafeOutput::create(
    const std::filesystem::path& path, const OutputRules& rules) {
  const std::filesystem::path parent = path.parent_path();
  Folder dir(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.native() < 0) return failure(os_reason(errno));
  auto outputOrErr = create(dir, path.filename().native(), rules);
  if (!outputOrErr) return outputOrErr;
  // The descriptor stays the same number: the handler's entry holds.
  outputOrErr->own_dir_ = std::move(dir);
  outputOrErr->dir_ = nullptr;
  return outputOrErr;
}

OutputResult SafeOutput::write(std::string_view bytes) {
  if (file_ < 0) return failure(os_reason(EBADF));
  if (write_all(file_, bytes)) return {};
  const int err = errno;
  discard();
  return failure(os_reason(err));
}

OutputResult SafeOutput::commit() {
  if (file_ < 0) return failure(os_reason(EBADF));
  // A write the file system deferred can still fail here (NFS, a quota).
  const int closed = ::close(file_);
  file_ = -1;
  if (closed != 0) {
    const int err = errno;
    discard();
    return failure(os_reason(err));
  }
  const int dir_fd = dir().native();
  int err = 0;
  if (force_) {
    // Looked at again: the target may have changed while the bytes went out.
    if (auto reason = refusal(dir(), name_, {true, inputs_, replace_links_})) {
      discard();
      return failure(*reason);
    }
    err = ::renameat(dir_fd, temp_name_.c_str(), dir_fd, name_.c_str()) == 0 ? 0 : errno;
  } else {
    err = rename_no_replace(dir_fd, temp_name_.c_str(), name_.c_str());
  }
  if (err != 0) {
    discard();
    return failure(err == EEXIST ? std::string(kExistsReason) : os_reason(err));
  }
  temp_name_.clear();
  unlist_temporary(slot_);
  slot_ = -1;
  return {};
}

}  // namespace brindlecot_tools
