// SPDX-License-Identifier: MIT
#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "brindlecot_dat/safe_output.hpp"
#include "brindlecot_dat/system_path.hpp"
#include "platform/platform.hpp"
#include "platform/safe_output_parts.hpp"

namespace brindlecot_dat {
namespace platform {

unsigned long process_id() noexcept { return ::GetCurrentProcessId(); }

IoError folder_error() {
  // ERROR_DIRECTORY_NOT_SUPPORTED, which MinGW's headers do not name.
  constexpr int kDirectoryNotSupported = 336;
  return IoError::from_os_error(kDirectoryNotSupported);
}

bool is_open(utils::NativeHandle file) noexcept { return file != INVALID_HANDLE_VALUE; }

IoError closed_file_error() { return IoError::from_os_error(ERROR_INVALID_HANDLE); }

// Only "-" names standard output on Windows: it has no /dev/stdout.
bool standard_output_at(const std::filesystem::path& /*path*/) { return false; }

}  // namespace platform

namespace utils {
namespace {

using platform::Found;

tl::unexpected<OutputError> failure(DWORD code) {
  return tl::make_unexpected(OutputError(IoError::from_os_error(static_cast<int>(code))));
}

tl::unexpected<OutputError> last_failure() { return failure(::GetLastError()); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A directory held open cannot be renamed or removed: what lies inside it
// stays inside it.
constexpr DWORD kShareFolder = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The temporary files that exist, by their full paths, for the console
// handler: Windows runs it on a thread of its own, so a lock and a map do.
struct Temporaries {
  std::mutex mutex;
  std::map<int, std::wstring> paths;
  int next = 0;
  // Set by the handler: no file is made after it ran.
  bool stopping = false;
};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): read by the console handler
Temporaries g_temporaries;

// Ctrl-C, Ctrl-Break, a closed console, a logoff or a shutdown. A file
// another thread still writes goes once that thread's handle closes, which
// the process's end does (the files are opened sharing deletion).
BOOL WINAPI remove_temporaries(DWORD /*event*/) noexcept {
  const std::lock_guard lock(g_temporaries.mutex);
  g_temporaries.stopping = true;
  for (const auto& [slot, path] : g_temporaries.paths) (void)::DeleteFileW(path.c_str());
  // Not handled: the next handler, or the end of the process, as without us.
  return FALSE;
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] { (void)::SetConsoleCtrlHandler(remove_temporaries, TRUE); });
}

// Makes the temporary file at `path` (CREATE_NEW: never an existing file,
// nor through a link) and lists it for the handler, under the handler's
// lock: a file made before the handler ran is removed by it, and none is
// made after (ERROR_OPERATION_ABORTED then). Sets `slot` to its entry.
HANDLE create_listed(const std::wstring& path, int& slot) {
  const std::lock_guard lock(g_temporaries.mutex);
  slot = -1;
  if (g_temporaries.stopping) {
    ::SetLastError(ERROR_OPERATION_ABORTED);
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  slot = g_temporaries.next++;
  g_temporaries.paths.emplace(slot, path);
  return file;
}

void unlist_temporary(int slot) noexcept {
  if (slot < 0) return;
  const std::lock_guard lock(g_temporaries.mutex);
  g_temporaries.paths.erase(slot);
}

// A full path as the calls take it past MAX_PATH characters: with the
// "\\?\" prefix ("\\?\UNC\" for a share) once it is that long.
std::wstring long_path(const std::wstring& full) { return system_path(full).native(); }

// `name` in the directory at the full path `dir`.
std::wstring path_in(const std::wstring& dir, const std::filesystem::path& name) {
  std::wstring path = dir;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += name.native();
  return long_path(path);
}

// The full path of `path`; a failure is the system's code.
Expected<std::wstring, DWORD> full_path(const std::filesystem::path& path) {
  const std::wstring given = path.empty() ? L"." : path.native();
  const DWORD length = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (length == 0) return tl::make_unexpected(::GetLastError());
  std::wstring full(length, L'\0');
  full.resize(::GetFullPathNameW(given.c_str(), length, full.data(), nullptr));
  return full;
}

FileIdentity identity_in(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow};
}

// What stands at `name` in the directory `dir`, a reparse point not followed.
IoResult<NameFound> examine_at(const std::wstring& dir, const std::filesystem::path& name) {
  using Kind = NameFound::Kind;
  const HANDLE file = ::CreateFileW(
      path_in(dir, name).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return NameFound{Kind::kMissing, {}, 0};
    return tl::make_unexpected(IoError::from_os_error(static_cast<int>(err)));
  }
  NameFound found;
  BY_HANDLE_FILE_INFORMATION info{};
  // A device (CON, NUL, COM1) answers to a name in any directory.
  if (::GetFileType(file) == FILE_TYPE_DISK) {
    if (::GetFileInformationByHandle(file, &info) == 0) {
      const DWORD err = ::GetLastError();
      (void)::CloseHandle(file);
      return tl::make_unexpected(IoError::from_os_error(static_cast<int>(err)));
    }
    found.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Kind::kLink
                 : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? Kind::kFolder
                                                                             : Kind::kFile;
    found.identity = identity_in(info);
    found.size = (std::uint64_t{info.nFileSizeHigh} << 32U) | info.nFileSizeLow;
  }
  (void)::CloseHandle(file);
  return found;
}

IoResult<Found> examine(const std::wstring& dir, const std::filesystem::path& name) {
  const auto nameOrErr = examine_at(dir, name);
  if (!nameOrErr) return tl::make_unexpected(nameOrErr.error());
  return Found{nameOrErr->kind, nameOrErr->identity};
}

std::optional<OutputError> refusal(const std::wstring& dir, const std::filesystem::path& name,
                                   const OutputRules& rules) {
  const auto examine_name = [&] { return examine(dir, name); };
  return platform::refusal(name, examine_name, rules);
}

}  // namespace

IoResult<NameFound> examine_name(DirectoryHandle dir, const std::filesystem::path& name) {
  return examine_at(dir == nullptr ? std::wstring() : dir->native(), name);
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  const HANDLE file = ::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL got = ::GetFileInformationByHandle(file, &info);
  (void)::CloseHandle(file);
  if (got == 0) return std::nullopt;
  return identity_in(info);
}

SafeOutput::SafeOutput(SafeOutput&& other) noexcept
    : dir_{std::move(other.dir_.path), std::exchange(other.dir_.handle, nullptr)},
      name_(std::move(other.name_)),
      force_(other.force_),
      replace_links_(other.replace_links_),
      inputs_(other.inputs_),
      file_(std::exchange(other.file_, INVALID_HANDLE_VALUE)),
      written_(other.written_),
      temp_name_(std::move(other.temp_name_)),
      slot_(std::exchange(other.slot_, -1)) {
  other.temp_name_.clear();
}

SafeOutput::~SafeOutput() {
  discard();
  if (dir_.handle != nullptr) (void)::CloseHandle(dir_.handle);
}

void SafeOutput::discard() noexcept {
  if (file_ != INVALID_HANDLE_VALUE) (void)::CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (!temp_name_.empty()) (void)::DeleteFileW(path_in(dir_.path, temp_name_).c_str());
  temp_name_.clear();
  unlist_temporary(slot_);
  slot_ = -1;
}

OutputResult<SafeOutput> SafeOutput::create(DirectoryHandle dir, const std::filesystem::path& name,
                                            const OutputRules& rules) {
  // The calls below take full paths; the caller's may be one already.
  std::wstring dir_path;
  if (dir != nullptr && dir->is_absolute()) {
    dir_path = dir->native();
  } else {
    auto fullOrErr = full_path(dir != nullptr ? *dir : std::filesystem::path());
    if (!fullOrErr) return failure(fullOrErr.error());
    dir_path = std::move(*fullOrErr);
  }
  if (auto refused = refusal(dir_path, name, rules)) {
    return tl::make_unexpected(std::move(*refused));
  }
  install_handler();
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = platform::temporary_name();
    const std::wstring path = path_in(dir_path, temp);
    int slot = -1;
    const HANDLE file = create_listed(path, slot);
    if (file != INVALID_HANDLE_VALUE) {
      SafeOutput output(name, rules, file, std::move(temp), slot);
      output.dir_.path = std::move(dir_path);
      return output;
    }
    const DWORD err = ::GetLastError();
    if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt == 100) {
      return failure(err);
    }
  }
}

OutputResult<SafeOutput> SafeOutput::create(const std::filesystem::path& path,
                                            const OutputRules& rules) {
  auto fullOrErr = full_path(path.parent_path());
  if (!fullOrErr) return failure(fullOrErr.error());
  const std::filesystem::path dir_path(std::move(*fullOrErr));
  const HANDLE dir =
      ::CreateFileW(long_path(dir_path.native()).c_str(), FILE_READ_ATTRIBUTES, kShareFolder,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return last_failure();
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD err = ERROR_SUCCESS;
  if (::GetFileInformationByHandle(dir, &info) == 0) {
    err = ::GetLastError();
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    err = ERROR_DIRECTORY;
  }
  if (err != ERROR_SUCCESS) {
    (void)::CloseHandle(dir);
    return failure(err);
  }
  auto outputOrErr = create(&dir_path, path.filename(), rules);
  if (!outputOrErr) {
    (void)::CloseHandle(dir);
    return outputOrErr;
  }
  outputOrErr->dir_.handle = dir;
  return outputOrErr;
}

OutputResult<void> SafeOutput::commit() {
  if (file_ == INVALID_HANDLE_VALUE) return failure(ERROR_INVALID_HANDLE);
  const BOOL closed = ::CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (closed == 0) {
    const DWORD err = ::GetLastError();
    discard();
    return failure(err);
  }
  const std::wstring temp = path_in(dir_.path, temp_name_);
  const std::wstring target = path_in(dir_.path, name_);
  DWORD flags = 0;
  if (force_) {
    // Looked at again: the target may have changed while the bytes went out.
    if (auto refused = refusal(dir_.path, name_, {true, inputs_, replace_links_})) {
      discard();
      return tl::make_unexpected(std::move(*refused));
    }
    // A link in the target's place is replaced itself, never written through.
    flags = MOVEFILE_REPLACE_EXISTING;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists:
  // it never replaces a file that appeared meanwhile.
  if (::MoveFileExW(temp.c_str(), target.c_str(), flags) == 0) {
    const DWORD err = ::GetLastError();
    discard();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
      return tl::make_unexpected(OutputError(OutputRefusal::kExists));
    }
    return failure(err);
  }
  temp_name_.clear();
  unlist_temporary(slot_);
  slot_ = -1;
  return {};
}

}  // namespace utils
}  // namespace brindlecot_dat
