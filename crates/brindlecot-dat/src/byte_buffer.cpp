// SPDX-License-Identifier: MIT
// Byte buffers: on the heap, or in a mapping of their own when large.
#include "brindlecot_dat/byte_buffer.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "brindlecot_dat/memory.hpp"

namespace brindlecot_dat::utils {

void ByteBuffer::FreeBlock::operator()(std::uint8_t* block) const noexcept {
  std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
}

ByteBuffer ByteBuffer::uninitialized(std::size_t size) {
  // Left unwritten: the caller fills it.
  ByteBuffer buffer;
  if (size >= kOwnMappingFrom) {
    buffer.mapping_ = Mapping(size);
    buffer.data_ = buffer.mapping_.data();
    // The rest of the mapping past `size` is not the buffer's.
    poison_memory(buffer.data_ + size, buffer.mapping_.length() - size);
  } else if (size != 0) {
    void* const block = std::malloc(size);  // NOLINT(cppcoreguidelines-no-malloc)
    if (block == nullptr) throw std::bad_alloc();
    buffer.heap_.reset(static_cast<std::uint8_t*>(block));
    buffer.data_ = buffer.heap_.get();
  }
  buffer.size_ = size;
  return buffer;
}

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> bytes)
    : ByteBuffer(uninitialized(bytes.size())) {
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) *this = ByteBuffer(other.span());
  return *this;
}

}  // namespace brindlecot_dat::utils
