// SPDX-License-Identifier: MIT
// The few calls the POSIX side makes that POSIX does not have: each system
// that has them defines them in a file of its own (platform/linux for
// Linux), so that another POSIX system needs only that one small file.
#pragma once

#include <cstddef>
#include <optional>

namespace brindlecot_dat::platform {

// Asks for huge pages over [start, start + length); only advice, which a
// system without them may ignore.
void advise_huge_pages(void* start, std::size_t length) noexcept;

// Renames `from` to `to` in the directory `dir_fd` unless something stands
// at `to`, in one step: 0 or the errno of the failure; none where neither
// the system nor the file system can (the caller then does it another way).
std::optional<int> rename_without_replacing(int dir_fd, const char* from, const char* to) noexcept;

// The open(2) flag for a directory opened only to name files in it, without
// the right to read it; O_RDONLY where the system has no such flag.
extern const int kNamingOnlyOpenFlag;

}  // namespace brindlecot_dat::platform
