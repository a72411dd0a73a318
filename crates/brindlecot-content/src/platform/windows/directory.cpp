// SPDX-License-Identifier: MIT
#include <windows.h>

#include <optional>
#include <string_view>

#include "brindlecot_content/directory.hpp"
#include "brindlecot_dat/system_path.hpp"

namespace brindlecot_content::platform {

std::optional<PathKind> path_kind(const std::filesystem::path& path) {
  // Opened rather than asked for its attributes, so that a symbolic link
  // or junction is followed to what it names.
  const HANDLE handle = ::CreateFileW(brindlecot_dat::utils::system_path(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  if (known == 0) return std::nullopt;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory
                                                                 : PathKind::kOther;
}

struct DirectoryListing::State {
  State(std::filesystem::path listed, HANDLE search, const WIN32_FIND_DATAW& first)
      : dir(std::move(listed)),
        handle(search),
        found(first),
        pending(search != INVALID_HANDLE_VALUE) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  State(State&&) = delete;
  State& operator=(State&&) = delete;
  ~State() {
    if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
  }
  // Names are opened at this path joined with them: see DirectoryHandle.
  std::filesystem::path dir;
  HANDLE handle;
  WIN32_FIND_DATAW found;
  // Whether `found` holds a name not yet handed out.
  bool pending;
  // Why the listing stopped short, once the names before were handed out.
  std::optional<int> failure;
};

brindlecot_dat::IoResult<DirectoryListing> DirectoryListing::open(
    const std::filesystem::path& dir) {
  WIN32_FIND_DATAW first{};
  const HANDLE search =
      ::FindFirstFileExW(brindlecot_dat::utils::system_path(dir / L"*").c_str(), FindExInfoBasic,
                         &first, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    // A file listed as a folder: Windows says ERROR_DIRECTORY, Wine another
    // code; the message is the same wherever the tools run.
    if (error != ERROR_FILE_NOT_FOUND && path_kind(dir) == PathKind::kOther) {
      error = ERROR_DIRECTORY;
    }
    // A directory without even "." and ".." (a drive's root) that is empty.
    if (error != ERROR_FILE_NOT_FOUND) {
      return tl::make_unexpected(brindlecot_dat::IoError::from_os_error(static_cast<int>(error)));
    }
  }
  return DirectoryListing(std::make_unique<State>(dir, search, first));
}

brindlecot_dat::IoResult<DirectoryListing> DirectoryListing::of(
    brindlecot_dat::utils::DirectoryHandle dir) {
  return open(dir == nullptr ? std::filesystem::path(L".") : *dir);
}

DirectoryListing::DirectoryListing(std::unique_ptr<State> state) noexcept
    : state_(std::move(state)) {}
DirectoryListing::DirectoryListing(DirectoryListing&&) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&&) noexcept = default;
DirectoryListing::~DirectoryListing() = default;

brindlecot_dat::IoResult<std::optional<std::filesystem::path>> DirectoryListing::next() {
  State& s = *state_;
  while (s.pending) {
    const std::wstring_view name = s.found.cFileName;
    std::optional<std::filesystem::path> entry;
    if (name != L"." && name != L"..") entry.emplace(std::wstring(name));
    s.pending = ::FindNextFileW(s.handle, &s.found) != 0;
    if (!s.pending) {
      const DWORD error = ::GetLastError();
      // The end, or the system's reason it cannot go on, after this name.
      if (error != ERROR_NO_MORE_FILES) s.failure = static_cast<int>(error);
    }
    if (entry) return entry;
  }
  if (s.failure) {
    const int code = *s.failure;
    s.failure.reset();
    return tl::make_unexpected(brindlecot_dat::IoError::from_os_error(code));
  }
  return std::nullopt;
}

brindlecot_dat::utils::DirectoryHandle DirectoryListing::handle() const noexcept {
  return &state_->dir;
}

}  // namespace brindlecot_content::platform
