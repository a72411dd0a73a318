// SPDX-License-Identifier: MIT
// The operating system's names for an open file and an open directory, as
// the library's interface takes them.
#pragma once

#include <filesystem>

namespace brindlecot_dat::utils {

#ifdef _WIN32
// A HANDLE.
using NativeHandle = void*;
// The directory's path: Windows opens no file relative to a directory
// handle through its documented interface, so a name is opened at the path
// joined with it. Null stands for the current directory.
using DirectoryHandle = const std::filesystem::path*;
#else
// A file descriptor.
using NativeHandle = int;
// A descriptor of the directory, or AT_FDCWD.
using DirectoryHandle = int;
#endif

}  // namespace brindlecot_dat::utils
