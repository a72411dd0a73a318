// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform.hpp"

namespace brindlecot_fixtures {

// Gives the POSIX side of what the tests need from the platform: message texts and error numbers
// to expect, plus thin wrappers over aligned memory and file descriptors. The texts are literals,
// so an expectation does not follow strerror or the locale. A block from allocate_aligned goes
// back through free_aligned, and a descriptor from create_for_writing through close_descriptor.
std::string missing_file_error() { return "No such file or directory (os error 2)"; }
std::string missing_folder_error() { return "No such file or directory (os error 2)"; }
std::string out_of_memory_error() { return "Cannot allocate memory (os error 12)"; }
std::string device_error() { return "Input/output error (os error 5)"; }
std::string unseekable_error() { return "Illegal seek (os error 29)"; }
std::string folder_as_archive_error(const std::string& /*path*/) {
  return "IO error: Is a directory (os error 21)";
}
std::string folder_as_output_error() { return "Is a directory (os error 21)"; }
std::string not_a_folder_error() { return "Not a directory (os error 20)"; }
int out_of_memory_code() { return ENOMEM; }
int device_error_code() { return EIO; }

// Root passes over permission bits, so a test that expects a mode to refuse access can hold only
// for another effective user.
bool file_modes_bind() { return ::geteuid() != 0; }

void* allocate_aligned(std::size_t alignment, std::size_t size) noexcept {
  return std::aligned_alloc(alignment, size);
}

void free_aligned(void* block) noexcept { std::free(block); }

int create_for_writing(const std::filesystem::path& path) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void close_descriptor(int fd) { ::close(fd); }

}  // namespace brindlecot_fixtures
