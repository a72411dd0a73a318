// SPDX-License-Identifier: MIT
#include <windows.h>

#include <map>
#include <mutex>
#include <utility>

#include "brindlecot_dat/path_display.hpp"
#include "platform/safe_output_parts.hpp"
#include "platform/windows/wide.hpp"
#include "safe_output.hpp"
#include "system.hpp"

namespace brindlecot_tools {
namespace {

using windows::joined;
using windows::long_path;
using windows::wide_of;

tl::unexpected<std::string> failure(std::string_view reason) {
  return tl::make_unexpected(std::string(reason));
}

// The temporary files that exist, by their full paths, for the console
// handler: Windows runs it on a thread of its own, so a lock and a map do.
struct Temporaries {
  std::mutex mutex;
  std::map<int, std::wstring> paths;
  int next = 0;
};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): read by the console handler
Temporaries g_temporaries;

// Ctrl-C, Ctrl-Break, a closed console, a logoff or a shutdown. A file
// another thread still writes goes once that thread's handle closes, which
// the process's end does (the files are opened sharing deletion).
BOOL WINAPI remove_temporaries(DWORD /*event*/) noexcept {
  const std::lock_guard lock(g_temporaries.mutex);
  for (const auto& [slot, path] : g_temporaries.paths) (void)::DeleteFileW(path.c_str());
  // Not handled: the process ends as it would have without us.
  return FALSE;
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] { (void)::SetConsoleCtrlHandler(remove_temporaries, TRUE); });
}

int list_temporary(const std::wstring& path) {
  const std::lock_guard lock(g_temporaries.mutex);
  const int slot = g_temporaries.next++;
  g_temporaries.paths.emplace(slot, path);
  return slot;
}

void unlist_temporary(int slot) noexcept {
  if (slot < 0) return;
  const std::lock_guard lock(g_temporaries.mutex);
  g_temporaries.paths.erase(slot);
}

std::wstring path_in(const Folder& dir, const std::string& name) {
  return long_path(joined(dir.native(), wide_of(name)));
}

}  // namespace

std::string folder_reason() {
  // ERROR_DIRECTORY_NOT_SUPPORTED, which MinGW's headers do not name.
  constexpr int kDirectoryNotSupported = 336;
  return os_reason(kDirectoryNotSupported);
}

SafeOutput::SafeOutput(const Folder* dir, std::string name, const OutputRules& rules,
                       brindlecot_dat::utils::NativeHandle file, std::string temp_name,
                       int slot) noexcept
    : dir_(dir),
      name_(std::move(name)),
      force_(rules.force),
      replace_links_(rules.replace_links),
      inputs_(rules.inputs),
      file_(file),
      temp_name_(std::move(temp_name)),
      slot_(slot) {}

SafeOutput::SafeOutput(SafeOutput&& other) noexcept
    : dir_(other.dir_),
      own_dir_(std::move(other.own_dir_)),
      name_(std::move(other.name_)),
      force_(other.force_),
      replace_links_(other.replace_links_),
      inputs_(other.inputs_),
      file_(std::exchange(other.file_, INVALID_HANDLE_VALUE)),
      temp_name_(std::move(other.temp_name_)),
      slot_(std::exchange(other.slot_, -1)) {
  other.temp_name_.clear();
}

SafeOutput::~SafeOutput() { discard(); }

void SafeOutput::discard() noexcept {
  if (file_ != INVALID_HANDLE_VALUE) (void)::CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (!temp_name_.empty()) (void)::DeleteFileW(path_in(dir(), temp_name_).c_str());
  temp_name_.clear();
  unlist_temporary(slot_);
  slot_ = -1;
}

brindlecot_dat::Expected<SafeOutput, std::string> SafeOutput::create(const Folder& dir,
                                                                     std::string name,
                                                                     const OutputRules& rules) {
  if (auto reason = refusal(dir, name, rules)) return failure(*reason);
  install_handler();
  for (int attempt = 0;; ++attempt) {
    std::string temp = temporary_name();
    const std::wstring path = path_in(dir, temp);
    // Listed before it exists, so that no moment has it on disk unlisted.
    const int slot = list_temporary(path);
    // CREATE_NEW: never an existing file, nor through a link.
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      return SafeOutput(&dir, std::move(name), rules, file, std::move(temp), slot);
    }
    const DWORD err = ::GetLastError();
    unlist_temporary(slot);
    if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt == 100) {
      return failure(os_reason(static_cast<int>(err)));
    }
  }
}

brindlecot_dat::Expected<SafeOutput, std::string> SafeOutput::create(
    const std::filesystem::path& path, const OutputRules& rules) {
  auto dirOrErr = Folder::open(path.parent_path());
  if (!dirOrErr) return failure(dirOrErr.error());
  auto outputOrErr = create(*dirOrErr, brindlecot_dat::utils::path_bytes(path.filename()), rules);
  if (!outputOrErr) return outputOrErr;
  outputOrErr->own_dir_ = std::move(*dirOrErr);
  outputOrErr->dir_ = nullptr;
  return outputOrErr;
}

OutputResult SafeOutput::write(std::string_view bytes) {
  if (file_ == INVALID_HANDLE_VALUE) return failure(os_reason(ERROR_INVALID_HANDLE));
  if (windows::write_all_to(file_, bytes)) return {};
  const int err = last_os_error();
  discard();
  return failure(os_reason(err));
}

OutputResult SafeOutput::commit() {
  if (file_ == INVALID_HANDLE_VALUE) return failure(os_reason(ERROR_INVALID_HANDLE));
  const BOOL closed = ::CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (closed == 0) {
    const int err = last_os_error();
    discard();
    return failure(os_reason(err));
  }
  const std::wstring temp = path_in(dir(), temp_name_);
  const std::wstring target = path_in(dir(), name_);
  DWORD flags = 0;
  if (force_) {
    // Looked at again: the target may have changed while the bytes went out.
    if (auto reason = refusal(dir(), name_, {true, inputs_, replace_links_})) {
      discard();
      return failure(*reason);
    }
    // A link in the target's place is replaced itself, never written through.
    flags = MOVEFILE_REPLACE_EXISTING;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists:
  // it never replaces a file that appeared meanwhile.
  if (::MoveFileExW(temp.c_str(), target.c_str(), flags) == 0) {
    const DWORD err = ::GetLastError();
    discard();
    return failure(err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS
                       ? std::string(kExistsReason)
                       : os_reason(static_cast<int>(err)));
  }
  temp_name_.clear();
  unlist_temporary(slot_);
  slot_ = -1;
  return {};
}

}  // namespace brindlecot_tools
