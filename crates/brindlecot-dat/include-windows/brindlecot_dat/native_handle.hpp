// SPDX-License-Identifier: MIT
// The operating system's names for an open file and an open directory, as
// the library's interface takes them: Windows' form. The build takes this
// header or the one of another system.
#pragma once

#include <filesystem>
#include <string>

namespace brindlecot_dat::utils {

// A HANDLE.
using NativeHandle = void*;
// The directory's path: Windows opens no file relative to a directory
// handle through its documented interface, so a name is opened at the path
// joined with it. Null stands for the current directory.
using DirectoryHandle = const std::filesystem::path*;

// What a file written in a directory keeps of it: the directory's full
// path, and its handle when the writer opened it (held so that the
// directory is not renamed away meanwhile).
struct HeldDirectory {
  std::wstring path;
  void* handle = nullptr;
};

}  // namespace brindlecot_dat::utils
