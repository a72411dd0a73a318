// SPDX-License-Identifier: MIT
// Writes the worst-case inputs that scripts/resource-bounds.sh measures:
// the largest counts, forged sizes, oversized metadata and crowded
// directories. Every input is deterministic.
//
//   make_bounds_inputs KIND OUT         one archive (or, for dir-*, a directory)
//   make_bounds_inputs list             the kinds, one per line
//
// See docs/resource-bounds.md for what each kind holds and costs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_data.hpp"

namespace {

using brindlecot_fixtures::ArchiveImage;
using brindlecot_fixtures::Bytes;
using brindlecot_fixtures::ChatPoseTableBuilder;
using brindlecot_fixtures::Entry;
using brindlecot_fixtures::EntryRecord;
using brindlecot_fixtures::label_field;
using brindlecot_fixtures::NamespaceRecord;
using brindlecot_fixtures::write_file;

constexpr std::uint32_t kTableId = brindlecot_bench::kChatPoseId;
constexpr const char* kTableNamespace = brindlecot_bench::kChatPoseNamespace;
constexpr std::uint32_t kMaxEntries = brindlecot_bench::kMaxTableEntries;
// The largest entry count whose index size still fits 32 bits.
constexpr std::uint32_t kMaxEntryCount = 71'582'788;
constexpr std::uint32_t kMaxSize = 0xFFFFFFFF;
constexpr std::size_t kFilesPerDirectory = 10'000;
constexpr std::uint32_t k256MiB = 256U << 20;

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void set_u32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void set_u64(Bytes& out, std::size_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A small, complete table, so that runs which find it succeed quickly.
Bytes small_table() {
  ChatPoseTableBuilder table;
  table.pose("wave", "Wave").pose("hello", "Wave").pose("bow", "Bow").pose("shrug", "Shrug");
  table.emote("Wave", "You wave.", "waves.").emote("Bow", "You bow.", "bows.");
  return table.build();
}

// The smallest valid table: id, C1 = 0, C2 = 0.
Bytes empty_table() {
  Bytes out;
  put_u32(out, kTableId);
  put_u32(out, 0);
  put_u32(out, 0);
  return out;
}

ArchiveImage table_archive(const Bytes& table, bool compress) {
  // Forged: the bounds in docs/resource-bounds.md were measured on these
  // exact bytes, frames without a checksum.
  return brindlecot_fixtures::forge_archive({Entry{kTableNamespace, kTableId, table, compress}});
}

// 65,535 distinct keys of at most two bytes each. Byte pairs FF FE and FE FF
// would decode as bare byte-order marks, so two one-byte keys replace them.
std::vector<Bytes> shortest_distinct_keys() {
  std::vector<Bytes> keys;
  keys.reserve(kMaxEntries);
  for (std::uint32_t i = 0; keys.size() < kMaxEntries - 2; ++i) {
    const auto lo = static_cast<std::uint8_t>(i & 0xFF);
    const auto hi = static_cast<std::uint8_t>(i >> 8);
    if ((lo == 0xFF && hi == 0xFE) || (lo == 0xFE && hi == 0xFF)) continue;
    keys.push_back({lo, hi});
  }
  keys.push_back({'a'});
  keys.push_back({'b'});
  return keys;
}

// The most entries for the fewest bytes: 8 bytes per token, 12 per pose.
ChatPoseTableBuilder densest_table() {
  ChatPoseTableBuilder table;
  for (const Bytes& key : shortest_distinct_keys()) {
    table.raw_pose(key, {});
    table.raw_emote(key, {}, {});
  }
  return table;
}

// One eor/portal namespace of `count` entries, all sharing the table.
ArchiveImage one_span_archive(std::uint32_t count, std::uint32_t first_id, std::uint32_t step,
                              const Bytes& table) {
  return brindlecot_bench::one_span_archive(kTableNamespace, count, first_id, step, table);
}

// A zstd frame written by hand: a 4-byte content size field that claims
// `claimed` bytes, then `raw` as a raw block and `zeros` zero bytes as RLE
// blocks of at most 128 KiB, 4 bytes each.
Bytes handmade_frame(std::uint32_t claimed, const Bytes& raw, std::uint64_t zeros) {
  constexpr std::uint32_t kRaw = 0;
  constexpr std::uint32_t kRle = 1;
  constexpr std::uint64_t kBlock = 128 * 1024;
  Bytes out{0x28, 0xB5, 0x2F, 0xFD};
  // Single segment, 4-byte content size field, no checksum, no dictionary.
  out.push_back(0xA0);
  put_u32(out, claimed);
  const auto block_header = [&out](std::uint64_t size, std::uint32_t type, bool last) {
    const std::uint64_t h = (size << 3) | (type << 1) | (last ? 1U : 0U);
    for (int shift = 0; shift < 24; shift += 8)
      out.push_back(static_cast<std::uint8_t>(h >> shift));
  };
  block_header(raw.size(), kRaw, zeros == 0);
  out.insert(out.end(), raw.begin(), raw.end());
  while (zeros > 0) {
    const std::uint64_t size = std::min(zeros, kBlock);
    zeros -= size;
    block_header(size, kRle, zeros == 0);
    out.push_back(0);
  }
  return out;
}

// An archive whose one compressed entry stores `frame` and declares `size`.
ArchiveImage frame_archive(const Bytes& frame, std::uint32_t size) {
  ArchiveImage image = table_archive(frame, false);
  image.entries.front().flags = 0x01;
  image.entries.front().size = size;
  return image;
}

// A file of about `file_size` bytes that is nothing but header and namespace
// metadata: no entries, the block ending at the end of the file. With
// `labels` false, namespace_count is 0 and the block does not match it;
// otherwise it holds as many empty namespaces as fit, with labels of
// `label_length` bytes in ascending order.
Bytes metadata_only(std::size_t file_size, bool labels, std::size_t label_length) {
  const std::size_t count = (file_size - 28) / 40;
  const std::size_t metadata_size = labels ? 4 + 40 * count : file_size - 24;
  Bytes out(24 + metadata_size, 0);
  out[0] = 'Z';
  out[1] = 'E';
  out[2] = 'V';
  set_u32(out, 4, 2);
  set_u32(out, 8, 0);
  set_u64(out, 12, out.size());
  set_u32(out, 20, static_cast<std::uint32_t>(metadata_size));
  if (!labels) return out;
  set_u32(out, 24, static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    // Zero-padded numbers sort in label order, as the format requires.
    const std::string label = fmt::format("n/{:0{}}", i, label_length - 2);
    std::copy(label.begin(), label.end(), out.begin() + static_cast<std::ptrdiff_t>(28 + 40 * i));
  }
  return out;
}

void write_directory(const std::filesystem::path& dir, const char* extension, const Bytes& bytes) {
  std::filesystem::create_directories(dir);
  for (std::size_t i = 0; i < kFilesPerDirectory; ++i) {
    write_file(dir / fmt::format("archive-{:05}.{}", i, extension), bytes);
  }
}

using Writer = std::function<void(const std::filesystem::path&)>;

void write_image(const std::filesystem::path& out, const ArchiveImage& image) {
  write_file(out, image.bytes());
}

const std::map<std::string, Writer>& writers() {
  static const std::map<std::string, Writer> kWriters = {
      // The largest entry count whose index size fits 32 bits, in a tiny file.
      {"count-max",
       [](const auto& out) {
         ArchiveImage image = table_archive(small_table(), true);
         image.header.entry_count = kMaxEntryCount;
         write_image(out, image);
       }},
      // The same count in a consistent archive: one namespace spanning all
      // 71,582,788 records, the index left as a hole of 4 GiB (zero records,
      // no disk blocks) except the last record, which holds the table. Zero
      // ids are out of order, which the reader never checks: every probe
      // meets a smaller id and moves right, to the last record.
      {"count-max-sparse",
       [](const auto& out) {
         ArchiveImage image = table_archive(small_table(), false);
         const EntryRecord last = image.entries.front();
         image.entries.clear();
         image.namespaces.front().entry_count = kMaxEntryCount;
         image.sync();
         image.header.entry_count = kMaxEntryCount;
         const std::uint64_t index = image.index_position();
         write_image(out, image);
         const std::uint64_t record = index + 60 * std::uint64_t{kMaxEntryCount - 1};
         std::filesystem::resize_file(out, record + 60);
         ArchiveImage tail;
         tail.with_metadata = false;
         tail.entries.push_back(last);
         const Bytes bytes = tail.bytes();
         std::fstream file(out, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(static_cast<std::streamoff>(record));
         file.write(reinterpret_cast<const char*>(bytes.data()) + 24, 60);
         if (!file) throw std::runtime_error("cannot write the last record");
       }},
      // One more: the index size overflows 32 bits.
      {"count-overflow",
       [](const auto& out) {
         ArchiveImage image = table_archive(small_table(), true);
         image.header.entry_count = kMaxEntryCount + 1;
         write_image(out, image);
       }},
      // 1,000,000 entries in eor/portal; the table's id is the 500,001st.
      {"million-present",
       [](const auto& out) {
         write_image(out, one_span_archive(1'000'000, kTableId - 500'000, 1, small_table()));
       }},
      // 1,000,000 even ids around the table's odd id, which is absent.
      {"million-absent",
       [](const auto& out) {
         write_image(out, one_span_archive(1'000'000, kTableId - 1'000'001, 2, small_table()));
       }},
      // 100,000 namespaces of one entry each, then eor/portal with the table.
      {"namespaces-100k",
       [](const auto& out) {
         ArchiveImage image;
         image.data = small_table();
         constexpr std::uint32_t kCount = 100'000;
         for (std::uint32_t i = 0; i <= kCount; ++i) {
           const auto field =
               label_field(i < kCount ? fmt::format("content/ns{:08}", i) : kTableNamespace);
           image.namespaces.push_back(NamespaceRecord{field, i, 1});
           EntryRecord entry;
           entry.field = field;
           entry.file_id = kTableId;
           entry.offset = 24;
           entry.size = static_cast<std::uint32_t>(image.data.size());
           entry.comp_size = entry.size;
           image.entries.push_back(entry);
         }
         image.sync();
         write_image(out, image);
       }},
      // Both counts 65,535, but the file ends after C1's skipped word.
      {"table-declared-only",
       [](const auto& out) {
         Bytes table;
         put_u32(table, kTableId);
         put_u16(table, 0xFFFF);
         put_u16(table, 0);
         put_u16(table, 0xFFFF);
         put_u16(table, 0);
         write_image(out, table_archive(table, false));
       }},
      // 65,535 complete tokens, then C2 = 65,535 with no poses: both maps
      // have been reserved and the first filled when decoding fails.
      {"table-poses-then-truncated",
       [](const auto& out) {
         ChatPoseTableBuilder table = densest_table();
         table.emotes.clear();
         table.emote_count = 0xFFFF;
         write_image(out, table_archive(table.build(), false));
       }},
      // The benchmarks' largest table (65,535 tokens and poses), compressed.
      {"table-largest-zstd",
       [](const auto& out) {
         write_image(out,
                     brindlecot_bench::table_archive(brindlecot_bench::largest_chat_pose_table()));
       }},
      // The same table stored uncompressed.
      {"table-largest-stored",
       [](const auto& out) {
         write_image(out, table_archive(brindlecot_bench::largest_chat_pose_table(), false));
       }},
      // 65,535 tokens and 65,535 poses in the fewest bytes, uncompressed.
      {"table-densest",
       [](const auto& out) { write_image(out, table_archive(densest_table().build(), false)); }},
      // 65,535 tokens with distinct 1,000-byte keys and empty poses, uncompressed.
      {"table-long-keys",
       [](const auto& out) {
         ChatPoseTableBuilder table;
         for (std::uint32_t i = 0; i < kMaxEntries; ++i) {
           std::string key = fmt::format("{:08}", i);
           key.resize(1000, 'k');
           table.pose(key, "");
         }
         write_image(out, table_archive(table.build(), false));
       }},
      // 65,535 tokens with short keys and distinct 1,000-byte poses, uncompressed.
      {"table-long-values",
       [](const auto& out) {
         ChatPoseTableBuilder table;
         for (std::uint32_t i = 0; i < kMaxEntries; ++i) {
           std::string pose = fmt::format("{:08}", i);
           pose.resize(1000, 'p');
           table.pose(fmt::format("{:08}", i), pose);
         }
         write_image(out, table_archive(table.build(), false));
       }},
      // 65,535 tokens with short keys and distinct 1,000-byte windows-1252
      // poses: after the number, every byte 0x80, which converts to the 3
      // bytes of U+20AC; uncompressed.
      {"table-windows-1252",
       [](const auto& out) {
         ChatPoseTableBuilder table;
         for (std::uint32_t i = 0; i < kMaxEntries; ++i) {
           const std::string number = fmt::format("{:08}", i);
           Bytes pose(number.begin(), number.end());
           pose.resize(1000, 0x80);
           table.raw_pose(Bytes(number.begin(), number.end()), std::move(pose));
         }
         write_image(out, table_archive(table.build(), false));
       }},
      // size 0xFFFFFFFF on a 21-byte frame of the library that holds 12 bytes.
      {"size-4g",
       [](const auto& out) {
         write_image(out,
                     frame_archive(brindlecot_fixtures::zstd_compress(empty_table()), kMaxSize));
       }},
      // size 0xFFFFFFFF on a frame that itself claims 0xFFFFFFFF bytes but
      // holds a 12-byte raw block.
      {"size-4g-frame-claims-4g",
       [](const auto& out) {
         write_image(out, frame_archive(handmade_frame(kMaxSize, empty_table(), 0), kMaxSize));
       }},
      // The same claim, with 2,048 RLE blocks that really produce 256 MiB of
      // zeros after the table before the frame ends short of its claim.
      {"size-4g-frame-claims-4g-holds-256m",
       [](const auto& out) {
         write_image(out,
                     frame_archive(handmade_frame(kMaxSize, empty_table(), k256MiB), kMaxSize));
       }},
      // A valid entry of 256 MiB + 12 bytes from an 8 KiB frame: the table,
      // then zeros that the decoder ignores. Real content.
      {"content-256m",
       [](const auto& out) {
         constexpr std::uint32_t kContent = 12 + k256MiB;
         write_image(out,
                     frame_archive(handmade_frame(kContent, empty_table(), k256MiB), kContent));
       }},
      // The largest entry there can be: 0xFFFFFFFF bytes of real content (the
      // table, then zeros) from a 128 KiB frame.
      {"content-4g",
       [](const auto& out) {
         write_image(
             out, frame_archive(handmade_frame(kMaxSize, empty_table(), kMaxSize - 12), kMaxSize));
       }},
      // 64 MiB, all metadata, namespace_count 0: rejected after the read.
      {"metadata-64m-mismatch",
       [](const auto& out) { write_file(out, metadata_only(64U << 20, false, 0)); }},
      // metadata_size 0xFFFFFF00 with namespace_count 0 on a sparse file of
      // 4 GiB: 28 bytes written, the rest of the block a hole. The count
      // alone refuses it; the block is not read.
      {"metadata-4g-sparse",
       [](const auto& out) {
         constexpr std::uint32_t kForged = 0xFFFFFF00;
         Bytes head = metadata_only(28, false, 0);
         set_u64(head, 12, 24 + std::uint64_t{kForged});
         set_u32(head, 20, kForged);
         write_file(out, head);
         std::filesystem::resize_file(out, 24 + std::uint64_t{kForged});
       }},
      // 64 MiB of metadata that matches: 1,677,720 empty namespaces with
      // 32-byte labels.
      {"metadata-64m-labels-32",
       [](const auto& out) { write_file(out, metadata_only(64U << 20, true, 32)); }},
      // The same with 15-byte labels, which std::string keeps inline.
      {"metadata-64m-labels-15",
       [](const auto& out) { write_file(out, metadata_only(64U << 20, true, 15)); }},
      // 10,000 small valid archives, each holding the small table.
      {"dir-valid",
       [](const auto& out) {
         write_directory(out, "zev", table_archive(small_table(), true).bytes());
       }},
      // 10,000 files that are not named .zev.
      {"dir-other",
       [](const auto& out) {
         write_directory(out, "dat", table_archive(small_table(), true).bytes());
       }},
      // 10,000 .zev files cut one byte short: rejected after the header.
      {"dir-corrupt",
       [](const auto& out) {
         Bytes bytes = table_archive(small_table(), true).bytes();
         bytes.pop_back();
         write_directory(out, "zev", bytes);
       }},
  };
  return kWriters;
}

int usage() {
  (void)std::fputs("usage: make_bounds_inputs KIND OUT\n       make_bounds_inputs list\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string_view kind = argc > 1 ? argv[1] : "";
    if (kind == "list" && argc == 2) {
      for (const auto& [name, writer] : writers()) {
        if (std::puts(name.c_str()) < 0) return 1;
      }
      return 0;
    }
    if (argc != 3) return usage();
    const auto it = writers().find(std::string(kind));
    if (it == writers().end()) return usage();
    it->second(argv[2]);
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "make_bounds_inputs: %s\n", e.what());
    return 1;
  }
  return 0;
}
