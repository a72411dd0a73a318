// SPDX-License-Identifier: MIT
#include <windows.h>

#include <new>

#include "platform/platform.hpp"

namespace brindlecot_dat::platform {

// Windows places an allocation on a 64 KiB boundary and has no advice for
// large pages of memory that is not locked, so the alignment asked for is
// not sought: committed memory costs no page until it is written all the
// same, though the whole counts against the commit limit from the start.
std::uint8_t* map_pages(std::size_t length, std::size_t /*alignment*/) {
  void* const start = ::VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (start == nullptr) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(start);
}

void unmap_pages(std::uint8_t* start, std::size_t /*length*/) noexcept {
  ::VirtualFree(start, 0, MEM_RELEASE);
}

std::uint8_t* reserve_pages(std::size_t length) noexcept {
  return static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, length, MEM_RESERVE, PAGE_NOACCESS));
}

bool commit_pages(std::uint8_t* start, std::size_t length) noexcept {
  return ::VirtualAlloc(start, length, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void decommit_pages(std::uint8_t* start, std::size_t length) noexcept {
  (void)::VirtualFree(start, length, MEM_DECOMMIT);
}

void unreserve_pages(std::uint8_t* start, std::size_t /*length*/) noexcept {
  (void)::VirtualFree(start, 0, MEM_RELEASE);
}

}  // namespace brindlecot_dat::platform
