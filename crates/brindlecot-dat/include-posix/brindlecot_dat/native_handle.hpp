// SPDX-License-Identifier: MIT
// The operating system's names for an open file and an open directory, as
// the library's interface takes them: POSIX systems' form. The build takes
// this header or the one of another system.
#pragma once

namespace brindlecot_dat::utils {

// A file descriptor.
using NativeHandle = int;
// A descriptor of the directory, or AT_FDCWD.
using DirectoryHandle = int;

// What a file written in a directory keeps of it: the descriptor its names
// are made relative to, and whether the writer opened it (and closes it).
struct HeldDirectory {
  int fd = -1;
  bool owned = false;
};

}  // namespace brindlecot_dat::utils
