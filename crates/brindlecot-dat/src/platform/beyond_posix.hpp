// SPDX-License-Identifier: MIT
// The few calls the POSIX side makes that POSIX does not have: each system
// that has them defines them in a file of its own (platform/linux for
// Linux), so that another POSIX system needs only that one small file.
#pragma once

#include <cstddef>

namespace brindlecot_dat::platform {

// Asks for huge pages over [start, start + length); only advice, which a
// system without them may ignore.
void advise_huge_pages(void* start, std::size_t length) noexcept;

}  // namespace brindlecot_dat::platform
