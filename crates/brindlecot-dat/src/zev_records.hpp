// SPDX-License-Identifier: MIT
// The ZEV records as the file stores them, each declared once: a struct of
// little-endian fields in file order, without padding, its size asserted.
// The prose layout in brindlecot_dat/archive.hpp describes the same records;
// the values the reader hands out are declared there (ZevHeader,
// NamespaceSpan) and in brindlecot_dat/lib.hpp (ZevEntry, which a copy of a
// key carries). Only the reader and the writer see these structs, so the
// public headers do not ask their users for Boost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include <boost/endian/buffers.hpp>

#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/file.hpp"
#include "brindlecot_dat/lib.hpp"

namespace brindlecot_dat::archive::records {

using boost::endian::little_uint16_buf_t;
using boost::endian::little_uint32_buf_t;
using boost::endian::little_uint64_buf_t;
using boost::endian::little_uint8_buf_t;

// What the header's first two fields hold, for the writer to write and the
// reader to require.
inline constexpr std::array<std::uint8_t, 4> kMagic{'Z', 'E', 'V', 0};
inline constexpr std::uint32_t kVersion = 2;

// 24 bytes at offset 0.
struct Header {
  std::array<std::uint8_t, 4> magic;
  little_uint32_buf_t version;
  little_uint32_buf_t entry_count;
  little_uint64_buf_t index_offset;
  little_uint32_buf_t metadata_size;

  ZevHeader decode() const noexcept {
    return {magic, version.value(), entry_count.value(), index_offset.value(),
            metadata_size.value()};
  }
};
static_assert(sizeof(Header) == 24);

// The first field of the namespace metadata, ahead of its records.
struct NamespaceCount {
  little_uint32_buf_t count;

  std::uint32_t decode() const noexcept { return count.value(); }
};
static_assert(sizeof(NamespaceCount) == 4);

// A namespace record as decoded: its label field is checked by whoever
// turns it into a ResourceNamespace.
struct ZevNamespaceIndexEntry {
  ResourceNamespace::Field label;
  std::uint32_t start_index;
  std::uint32_t entry_count;
};

// 40 bytes each, after the count.
struct NamespaceRecord {
  ResourceNamespace::Field label;
  little_uint32_buf_t start_index;
  little_uint32_buf_t entry_count;

  ZevNamespaceIndexEntry decode() const noexcept {
    return {label, start_index.value(), entry_count.value()};
  }
};
static_assert(sizeof(NamespaceRecord) == 40);

// 60 bytes each, in the entry index.
struct EntryRecord {
  ResourceNamespace::Field label;
  little_uint32_buf_t file_id;
  little_uint32_buf_t type_id;
  little_uint64_buf_t offset;
  little_uint32_buf_t size;
  little_uint32_buf_t comp_size;
  little_uint8_buf_t flags;
  little_uint8_buf_t storage_id;
  little_uint16_buf_t reserved;

  ZevEntry decode() const noexcept {
    return {label,          file_id.value(),    type_id.value(),
            offset.value(), size.value(),       comp_size.value(),
            flags.value(),  storage_id.value(), reserved.value()};
  }
};
static_assert(sizeof(EntryRecord) == 60);

// The bytes of one record: its size is part of the type, so a record is
// never read from fewer bytes than it has.
template <class Record>
using RecordBytes = std::span<const std::uint8_t, sizeof(Record)>;

// What a record decodes to.
template <class Record>
using Decoded = decltype(std::declval<const Record&>().decode());

// The record that `bytes` hold, decoded: the one place where file bytes
// become values. The bytes are copied, never read through a cast.
template <class Record>
Decoded<Record> read_record(RecordBytes<Record> bytes) noexcept {
  static_assert(std::is_trivially_copyable_v<Record> && alignof(Record) == 1);
  Record record;
  std::memcpy(&record, bytes.data(), sizeof record);
  return record.decode();
}

// The record at `at` of `file`, read whole and decoded.
template <class Record>
IoResult<Decoded<Record>> read_record(const utils::FileExtPolyfill& file, std::uint64_t at) {
  std::array<std::uint8_t, sizeof(Record)> bytes{};
  if (auto read = file.read_exact_at_compat(bytes, at); !read) {
    return tl::make_unexpected(std::move(read.error()));
  }
  return read_record<Record>(RecordBytes<Record>(bytes));
}

// The whole records that `bytes` hold, in order; bytes after the last whole
// record belong to none. Every index below size() lies within the bytes.
template <class Record>
class RecordTable {
 public:
  explicit RecordTable(std::span<const std::uint8_t> bytes) noexcept
      : bytes_(bytes.first(bytes.size() - bytes.size() % sizeof(Record))) {}

  std::size_t size() const noexcept { return bytes_.size() / sizeof(Record); }
  // The bytes of record i; i is below size().
  RecordBytes<Record> bytes(std::size_t i) const noexcept {
    return bytes_.subspan(sizeof(Record) * i).template first<sizeof(Record)>();
  }
  auto operator[](std::size_t i) const noexcept { return read_record<Record>(bytes(i)); }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace brindlecot_dat::archive::records
