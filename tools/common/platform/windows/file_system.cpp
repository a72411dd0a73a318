// SPDX-License-Identifier: MIT
#include "file_system.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "brindlecot_dat/path_display.hpp"
#include "platform/windows/wide.hpp"
#include "system.hpp"

namespace brindlecot_tools {
namespace {

using windows::joined;
using windows::long_path;
using windows::wide_of;

// Opens folders, input files and temporary storage as Win32 handles, and tells files apart by
// volume and file index. A Folder carries a handle and a full path: the handle answers what the
// folder is, while names inside it are reached by joining them to the path. Folder's opens keep
// the raw handle in a Handle while its attributes are checked and release it into the result last,
// so a failed check closes it. Folder::open and child report failures in words, the other calls as
// system codes.
tl::unexpected<std::string> os_failure(int code) { return tl::make_unexpected(os_reason(code)); }

// The code is read while the return value is built, before a local Handle's destructor runs
// CloseHandle, which could change the last error.
tl::unexpected<int> last_failure() { return tl::make_unexpected(last_os_error()); }

// A handle closed when the object goes.
class Handle {
 public:
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) (void)::CloseHandle(handle_);
  }
  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const noexcept { return handle_; }
  // Leaves INVALID_HANDLE_VALUE behind, so the destructor closes nothing and the new owner alone
  // has the handle to close.
  HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A folder held open cannot be renamed or removed: what lies inside it stays
// inside it.
constexpr DWORD kShareFolder = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The index comes in two 32-bit halves; the high one is widened before the shift, so high 1 and
// low 5 give 0x100000005.
FileIdentity identity_in(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow};
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds ASCII letters only, so the bytes of a longer UTF-8 sequence compare exactly.
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Whether Windows takes `component` for a device, whatever folder it is in:
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with a
// superscript digit), alone or before an extension, trailing spaces aside.
bool is_device_name(std::string_view component) {
  // Cut at the first dot, then trimmed: "NUL .tar.gz" becomes "NUL " and then "NUL", which
  // matches. Without a dot the whole name is the base.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view name : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (equals_ignoring_case(base, name)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3);
  if (!equals_ignoring_case(stem, "com") && !equals_ignoring_case(stem, "lpt")) return false;
  // Everything after the stem has to be one digit: "com1" leaves "1" and matches, "com10" leaves
  // "10" and does not. A superscript digit is more than one byte in UTF-8, hence the string
  // comparisons.
  const std::string_view digit = base.substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00b9" ||
         digit == "\u00b2" || digit == "\u00b3";
}

// Whether a folder's name would not stay one name in this folder: a
// separator, a stream's colon, or what Windows strips from a name's end.
bool leaves_its_place(std::string_view component) {
  // The empty test comes first because back() needs at least one character.
  return component.empty() || component == "." || component == ".." ||
         component.find_first_of(":\\/") != std::string_view::npos || component.back() == '.' ||
         component.back() == ' ';
}

}  // namespace

std::filesystem::path path_of_bytes(std::string_view bytes) { return wide_of(bytes); }

std::optional<FileIdentity> identity_of_stdin() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION info{};
  // The handle is null when the process has no standard input. A pipe or a console has no file
  // identity to compare, so only a disk file gets past the type test.
  if (in == nullptr || in == INVALID_HANDLE_VALUE || ::GetFileType(in) != FILE_TYPE_DISK ||
      ::GetFileInformationByHandle(in, &info) == 0) {
    return std::nullopt;
  }
  return identity_in(info);
}

// Null marks a Folder that holds nothing; InputFile uses INVALID_HANDLE_VALUE for the same
// purpose.
Folder::Folder() noexcept : handle_(nullptr) {}

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  // The old handle moves into `other` and is closed when that object goes; assigning a Folder to
  // itself changes nothing.
  std::swap(handle_, other.handle_);
  std::swap(path_, other.path_);
  return *this;
}

Folder::~Folder() {
  if (handle_ != nullptr) (void)::CloseHandle(handle_);
}

brindlecot_dat::Expected<Folder, std::string> Folder::open(const std::filesystem::path& path) {
  // The parent path of a bare file name is empty and stands for the current folder.
  const std::wstring given = path.empty() ? L"." : path.native();
  const DWORD length = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (length == 0) return os_failure(last_os_error());
  std::wstring full(length, L'\0');
  // The first call counts the terminating null, the second does not: for "C:\a" they return 5 and
  // 4, so the resize drops the null from the string.
  full.resize(::GetFullPathNameW(given.c_str(), length, full.data(), nullptr));
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. A link at the end of the
  // given path is followed here, unlike in child and open_folder.
  Handle folder(::CreateFileW(long_path(full).c_str(), FILE_READ_ATTRIBUTES, kShareFolder, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return os_failure(last_os_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(folder.get(), &info) == 0) return os_failure(last_os_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return os_failure(ERROR_DIRECTORY);
  return Folder(folder.release(), std::move(full));
}

brindlecot_dat::Expected<Folder, std::string> Folder::duplicate() const {
  HANDLE copy = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  // DUPLICATE_SAME_ACCESS makes the access argument 0 ignored. The copy is a handle of its own, so
  // each Folder closes its own.
  if (::DuplicateHandle(process, handle_, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return os_failure(last_os_error());
  }
  return Folder(copy, path_.native());
}

brindlecot_dat::Expected<Folder, std::string> Folder::child(const std::string& component) const {
  // Tested before the general name rules, so "nul." is reported as a device name and not as an
  // invalid one.
  if (is_device_name(component)) return tl::make_unexpected(std::string(kDeviceNameReason));
  if (leaves_its_place(component)) return os_failure(ERROR_INVALID_NAME);
  std::wstring full = joined(path_.native(), wide_of(component));
  const std::wstring path = long_path(full);
  // Made by us or by another run meanwhile: either way, opened next.
  if (::CreateDirectoryW(path.c_str(), nullptr) == 0 && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return os_failure(last_os_error());
  }
  Handle folder(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareFolder, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return os_failure(last_os_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(folder.get(), &info) == 0) return os_failure(last_os_error());
  // FILE_FLAG_OPEN_REPARSE_POINT opened the link itself, so these attributes are the link's own. A
  // link to a folder can carry the directory attribute too, so the test below would not stop it.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return tl::make_unexpected(std::string(kLinkReason));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return os_failure(ERROR_DIRECTORY);
  return Folder(folder.release(), std::move(full));
}

// Points into this Folder, so the result is good only while the object lives and its path stays
// unchanged.
brindlecot_dat::utils::DirectoryHandle Folder::directory() const noexcept { return &path_; }

// Unlike child, creates nothing: a missing folder is an error, returned as a code the caller can
// compare.
OsResult<Folder> Folder::open_folder(const std::filesystem::path& name) const {
  std::wstring full = joined(path_.native(), name.native());
  Handle folder(::CreateFileW(long_path(full).c_str(), FILE_READ_ATTRIBUTES, kShareFolder, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return last_failure();
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(folder.get(), &info) == 0) return last_failure();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The calls above succeeded, so the last error says nothing about the refusal and a code is
    // named here.
    return tl::make_unexpected(ERROR_CANT_ACCESS_FILE);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return tl::make_unexpected(ERROR_DIRECTORY);
  }
  return Folder(folder.release(), std::move(full));
}

OsResult<FileIdentity> Folder::identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle_, &info) == 0) return last_failure();
  return identity_in(info);
}

OsResult<brindlecot_dat::utils::NativeHandle> anonymous_file() {
  std::array<wchar_t, MAX_PATH + 1> dir{};
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
  if (length == 0 || length > dir.size()) return last_failure();
  std::array<wchar_t, MAX_PATH> name{};
  // Given 0, GetTempFileNameW picks an unused name and creates the file to reserve it. The open
  // below therefore meets an existing file, which CREATE_ALWAYS accepts.
  if (::GetTempFileNameW(dir.data(), L"bcz", 0, name.data()) == 0) return last_failure();
  // Deleted when its one handle closes; shared with no one meanwhile.
  const HANDLE file =
      ::CreateFileW(name.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Saved before DeleteFileW, which may overwrite the last error.
    const auto failed = last_failure();
    (void)::DeleteFileW(name.data());
    return failed;
  }
  return file;
}

OsResult<InputFile> InputFile::open(const std::filesystem::path& path) {
  // A link is opened as itself, for regular_size to refuse. Without FILE_FLAG_BACKUP_SEMANTICS a
  // folder already fails to open here.
  const HANDLE file = ::CreateFileW(
      long_path(path.native()).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_failure();
  return InputFile(file);
}

OsResult<InputFile> InputFile::open_in(const Folder& folder, const std::filesystem::path& name) {
  const std::filesystem::path* dir = folder.directory();
  return open(dir == nullptr ? name : std::filesystem::path(joined(dir->native(), name.native())));
}

OsResult<FileIdentity> InputFile::identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle_, &info) == 0) return last_failure();
  return identity_in(info);
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

InputFile::~InputFile() {
  if (handle_ != INVALID_HANDLE_VALUE) (void)::CloseHandle(handle_);
}

OsResult<std::uint64_t> InputFile::regular_size() const {
  BY_HANDLE_FILE_INFORMATION info{};
  // The tests run in order, so the attributes are read only once the call has filled `info`.
  // Whichever fails, the caller gets the same code.
  if (::GetFileType(handle_) != FILE_TYPE_DISK ||
      ::GetFileInformationByHandle(handle_, &info) == 0 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return tl::make_unexpected(ERROR_INVALID_PARAMETER);
  }
  return (std::uint64_t{info.nFileSizeHigh} << 32U) | info.nFileSizeLow;
}

OsResult<std::size_t> InputFile::read(std::span<char> buffer) const {
  // One ReadFile takes a 32-bit length.
  constexpr std::size_t kLargestRead = std::size_t{1} << 30U;
  DWORD got = 0;
  // Limited before the cast: a buffer of 2^32 bytes would otherwise become a length of 0, and the
  // empty read would look like the end of the file.
  const auto wanted = static_cast<DWORD>(std::min(buffer.size(), kLargestRead));
  if (::ReadFile(handle_, buffer.data(), wanted, &got, nullptr) == 0) return last_failure();
  // May be less than the buffer holds, so a caller wanting more has to call again; 0 for a
  // non-empty buffer means the file's end.
  return got;
}

}  // namespace brindlecot_tools
