// SPDX-License-Identifier: MIT
// An in-memory file for the archive reader that records every operation, so
// tests can assert exactly which reads a lookup made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "brindlecot_dat/utils.hpp"

namespace brindlecot_fixtures {

// Fills `buffer` from `bytes` at `offset` as a positional file read does,
// or fails with the short-read error when the bytes end first.
inline brindlecot_dat::IoResult<void> read_exact_from(std::span<const std::uint8_t> bytes,
                                                      std::span<std::uint8_t> buffer,
                                                      std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < buffer.size()) {
    return tl::make_unexpected(brindlecot_dat::IoError::unexpected_eof());
  }
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
  return {};
}

struct FileOpLog {
  struct Read {
    std::uint64_t offset;
    std::size_t size;
    friend bool operator==(const Read&, const Read&) = default;
  };
  std::vector<Read> reads;
  int len_queries = 0;
  bool closed = false;
};

class MemoryFile final : public brindlecot_dat::utils::FileExtPolyfill {
 public:
  MemoryFile(std::vector<std::uint8_t> bytes, std::shared_ptr<FileOpLog> log)
      : bytes_(std::move(bytes)), log_(std::move(log)) {}
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  MemoryFile(MemoryFile&&) = delete;
  MemoryFile& operator=(MemoryFile&&) = delete;
  ~MemoryFile() override { log_->closed = true; }

  brindlecot_dat::IoResult<std::uint64_t> len_compat() const override {
    ++log_->len_queries;
    return bytes_.size();
  }
  brindlecot_dat::IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                                      std::uint64_t offset) const override {
    log_->reads.push_back({offset, buffer.size()});
    return read_exact_from(bytes_, buffer, offset);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::shared_ptr<FileOpLog> log_;
};

// A file of `length` bytes that holds `head` and then zeros, as a sparse
// file does, without a byte of the zeros in memory.
class HoleFile final : public brindlecot_dat::utils::FileExtPolyfill {
 public:
  HoleFile(std::vector<std::uint8_t> head, std::uint64_t length)
      : head_(std::move(head)), length_(length) {}
  brindlecot_dat::IoResult<std::uint64_t> len_compat() const override { return length_; }
  brindlecot_dat::IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                                      std::uint64_t offset) const override {
    if (offset > length_ || length_ - offset < buffer.size()) {
      return tl::make_unexpected(brindlecot_dat::IoError::unexpected_eof());
    }
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    if (offset < head_.size()) {
      std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(offset),
                  std::min<std::size_t>(buffer.size(), head_.size() - offset), buffer.begin());
    }
    return {};
  }

 private:
  std::vector<std::uint8_t> head_;
  std::uint64_t length_;
};

}  // namespace brindlecot_fixtures
