// SPDX-License-Identifier: MIT
// What the library asks of the operating system beyond reading a file
// (brindlecot_dat/file.hpp): one implementation per system, under
// platform/posix and platform/windows, of which the build takes one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/native_handle.hpp"

namespace brindlecot_dat::platform {

// Errors

// The system's text for its error `code`, without a trailing full stop or
// line break.
std::string os_error_text(int code);
// The code the last failed system call left in this thread.
int last_os_error_code() noexcept;
// The system's code for an errno value, where it has one of its own.
std::optional<int> os_error_of_errno(int err) noexcept;
bool means_out_of_memory(int code) noexcept;
bool means_out_of_descriptors(int code) noexcept;
bool means_out_of_space(int code) noexcept;

// Memory

// `length` bytes of zeroed, readable and writable pages, committed as they
// are first written where the system allows; `length` is a multiple of
// `alignment`, which is where the pages start when the system can place
// them so. Throws std::bad_alloc.
std::uint8_t* map_pages(std::size_t length, std::size_t alignment);
void unmap_pages(std::uint8_t* start, std::size_t length) noexcept;

// `length` bytes of address space, with no memory behind them until
// commit_pages; null when the system has not that much to give.
std::uint8_t* reserve_pages(std::size_t length) noexcept;
// Makes [start, start + length) of a reservation writable; false when the
// system has no memory for it.
bool commit_pages(std::uint8_t* start, std::size_t length) noexcept;
// Gives the memory of [start, start + length) back, the range still
// reserved; read again, on POSIX it reads as zeros, on Windows not at all.
void decommit_pages(std::uint8_t* start, std::size_t length) noexcept;
void unreserve_pages(std::uint8_t* start, std::size_t length) noexcept;

// Files written (the files themselves are made by the safe output,
// safe_output_parts.hpp)

// Writes all of `bytes` at `offset`.
IoResult<void> write_all_at(utils::NativeHandle file, std::span<const std::uint8_t> bytes,
                            std::uint64_t offset);

}  // namespace brindlecot_dat::platform
