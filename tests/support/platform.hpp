// SPDX-License-Identifier: MIT
// What the tools print that differs by platform, for the tests'
// expectations: each text is written once, for each platform in its own
// file (platform_posix.cpp, platform_windows.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace brindlecot_fixtures {

// Set by the build: 1 in a build for Windows, 0 elsewhere.
inline constexpr bool kOnWindows = BRINDLECOT_FIXTURES_ON_WINDOWS != 0;

// The separator the tools put between a folder and a name they found in it.
inline constexpr char kPathSeparator = kOnWindows ? '\\' : '/';

// `dir`, the separator, then `name`, as the tools show a file they found.
inline std::string in_folder(std::string_view dir, std::string_view name) {
  std::string path(dir);
  path += kPathSeparator;
  path += name;
  return path;
}

// "{message} (os error {code})", as the tools show the system's errors:
// opening a file that does not exist, or one in a folder that does not;
// running out of memory; a device's failure to read or write; seeking
// where nothing can be sought.
std::string missing_file_error();
std::string missing_folder_error();
std::string out_of_memory_error();
std::string device_error();
std::string unseekable_error();
// What follows "Could not open ZEV archive {path}: " when `path` is a
// folder: POSIX opens it and fails to read; Windows refuses to open it.
std::string folder_as_archive_error(const std::string& path);
// Writing a file where a folder is.
std::string folder_as_output_error();
// Listing a file as if it were a folder.
std::string not_a_folder_error();
// The codes of the last three.
int out_of_memory_code();
int device_error_code();

// Whether a file's mode keeps this process from reading it: not for root
// on POSIX, and not on Windows, whose permissions are access control lists.
bool file_modes_bind();

// Memory of `size` bytes, a multiple of `alignment`, for a replaced
// operator new; freed with free_aligned.
void* allocate_aligned(std::size_t alignment, std::size_t size) noexcept;
void free_aligned(void* block) noexcept;

// A descriptor of the C library on a new empty file at `path`, written as
// bytes (no line-end translation), or -1; closed with close_descriptor.
int create_for_writing(const std::filesystem::path& path);
void close_descriptor(int fd);

}  // namespace brindlecot_fixtures
