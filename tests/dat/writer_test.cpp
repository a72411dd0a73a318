// SPDX-License-Identifier: MIT
// The archive writer: what it writes opens with the reader and reads back
// key by key; every refusal leaves the file as though the call was never
// made; the same additions give the same bytes, to a file or a stream;
// frames carry a checksum; a file it creates replaces nothing it must not,
// and anything else only once finished.
#include "brindlecot_dat/writer.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <streambuf>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/archive.hpp"
#include "memory_file.hpp"
#include "platform.hpp"

namespace {

using brindlecot_dat::archive::Compression;
using brindlecot_dat::archive::EntrySettings;
using brindlecot_dat::archive::PreparedEntry;
using brindlecot_dat::archive::ZevCompressor;
using brindlecot_dat::archive::ZevEntry;
using brindlecot_dat::archive::ZevLimits;
using brindlecot_dat::archive::ZevReader;
using brindlecot_dat::archive::ZevWriter;
using brindlecot_dat::utils::FileIdentity;
using brindlecot_dat::utils::identity_of;
using brindlecot_dat::utils::OutputRules;
using namespace brindlecot_fixtures;

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<ZevReader> open_bytes(Bytes bytes) {
  auto readerOrErr = ZevReader::from_source(
      std::make_unique<MemoryFile>(std::move(bytes), std::make_shared<FileOpLog>()));
  EXPECT_TRUE(readerOrErr) << readerOrErr.error().message();
  return readerOrErr ? std::move(*readerOrErr) : nullptr;
}

// One addition, as a test describes it.
struct Addition {
  std::string label;
  std::uint32_t file_id = 0;
  Bytes content;
  EntrySettings settings;
};

// Writes `additions` (and `empty` namespaces first) with one writer;
// `prepared` hands every entry through a ZevCompressor instead of add().
Bytes write_archive(const std::vector<Addition>& additions,
                    const std::vector<std::string>& empty = {}, bool prepared = false) {
  const TempDir dir;
  const auto path = dir.path() / "out.zev";
  auto writerOrErr = ZevWriter::create(path);
  EXPECT_TRUE(writerOrErr) << writerOrErr.error().message();
  for (const auto& label : empty) EXPECT_TRUE(writerOrErr->add_namespace(label));
  ZevCompressor compressor;
  for (const Addition& a : additions) {
    if (prepared) {
      auto entryOrErr =
          compressor.prepare(fmt::format("{}:{}", a.label, a.file_id), a.content, a.settings);
      EXPECT_TRUE(entryOrErr) << entryOrErr.error().message();
      auto added = writerOrErr->add_prepared(a.label, a.file_id, *entryOrErr);
      EXPECT_TRUE(added) << added.error().message();
    } else {
      auto added = writerOrErr->add(a.label, a.file_id, a.content, a.settings);
      EXPECT_TRUE(added) << added.error().message();
    }
  }
  auto sizeOrErr = writerOrErr->finish();
  EXPECT_TRUE(sizeOrErr) << sizeOrErr.error().message();
  Bytes bytes = read_file(path);
  EXPECT_EQ(*sizeOrErr, bytes.size());
  return bytes;
}

// The writer's archive of the reader's worked example is the same 140 bytes
// as the fixture lays out field by field.
TEST(ZevWriter, WritesTheWorkedExampleByteForByte) {
  const Bytes content = to_bytes("hello, world");
  const Bytes written =
      write_archive({{"eor/portal", 0x0E000007, content, {0, false, Compression::kNever}}});
  const Bytes forged = forge_archive({{"eor/portal", 0x0E000007, content}}).bytes();
  ASSERT_EQ(written.size(), 140U);
  EXPECT_EQ(written, forged);
}

TEST(ZevWriter, AnEmptyArchiveHasAnEmptyNamespaceBlock) {
  const Bytes bytes = write_archive({});
  ASSERT_EQ(bytes.size(), 28U);
  const auto reader = open_bytes(bytes);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->header().entry_count, 0U);
  EXPECT_EQ(reader->header().metadata_size, 4U);
  EXPECT_TRUE(reader->namespaces().empty());
}

// Labels of every class the format allows: separators in every place, dot
// names, control and reserved bytes, non-ASCII, the longest.
const std::vector<std::string> kLabels = {
    "eor/portal",
    "eor",
    "/",
    "..",
    ".",
    "a//b",
    "/lead",
    "trail/",
    "ñandú/ü",
    "日本",
    "\x01\x1f",
    "%",
    "<>:\"|?*\\",
    " pad ",
    std::string(32, 'x'),
    // 16 two-byte characters: 32 bytes.
    [] {
      std::string s;
      for (int i = 0; i < 16; ++i) s += "é";
      return s;
    }(),
};

// Random sets of additions: each opens, every key reads back with its
// settings, the index is in label then file id order, and empty namespaces
// survive.
TEST(ZevWriter, WhatItWritesReadsBackKeyByKey) {
  std::mt19937 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same sets every run
  const auto below = [&random](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 40; ++round) {
    std::map<std::pair<std::string, std::uint32_t>, Addition> chosen;
    const std::uint32_t count = below(24);
    for (std::uint32_t i = 0; i < count; ++i) {
      Addition a;
      a.label = kLabels[below(static_cast<std::uint32_t>(kLabels.size()))];
      a.file_id = below(4) == 0 ? 0xFFFFFFFFU - below(3) : below(40);
      const std::uint32_t sizes[] = {0, 1, 13, 4096, 200'000};
      a.content.resize(sizes[below(5)]);
      // Half repetitive (worth compressing), half noise (not).
      const bool noise = below(2) == 0;
      for (std::size_t b = 0; b < a.content.size(); ++b) {
        a.content[b] = static_cast<std::uint8_t>(noise ? below(256) : b % 7);
      }
      a.settings.type_id = below(3) * 0x01000000U;
      a.settings.fallback = below(3) == 0;
      a.settings.compression = static_cast<Compression>(below(3));
      a.settings.level = static_cast<int>(below(5)) - 1;
      chosen.emplace(std::pair(a.label, a.file_id), a);
    }
    std::vector<Addition> additions;
    additions.reserve(chosen.size());
    for (auto& [key, a] : chosen) additions.push_back(a);
    std::shuffle(additions.begin(), additions.end(), random);
    std::vector<std::string> empty;
    for (std::uint32_t e = below(3); e > 0; --e) {
      empty.push_back(kLabels[below(static_cast<std::uint32_t>(kLabels.size()))]);
    }
    const bool prepared = round % 2 == 1;
    const Bytes bytes = write_archive(additions, empty, prepared);
    const auto reader = open_bytes(bytes);
    ASSERT_TRUE(reader) << "round " << round;

    std::set<std::string> labels(empty.begin(), empty.end());
    for (const Addition& a : additions) labels.insert(a.label);
    std::vector<std::string> opened;
    for (std::size_t i = 0; i < reader->namespaces().size(); ++i) {
      opened.emplace_back(reader->namespaces().label(i));
    }
    // std::set orders by bytes, as the format does.
    EXPECT_EQ(opened, std::vector<std::string>(labels.begin(), labels.end())) << round;

    for (const Addition& a : additions) {
      const auto at = fmt::format("round {} key {}:{}", round, a.label, a.file_id);
      auto bytesOrErr = reader->get_file_by_key({a.label, a.file_id});
      ASSERT_TRUE(bytesOrErr) << at << ": " << bytesOrErr.error().message();
      EXPECT_EQ(bytesOrErr->to_vector(), a.content) << at;
      const auto found = reader->find_by_key({a.label, a.file_id});
      ASSERT_TRUE(found) << at;
      const ZevEntry& e = found->entry;
      EXPECT_EQ(e.size, a.content.size()) << at;
      EXPECT_EQ(e.type_id, a.settings.type_id) << at;
      EXPECT_EQ(found->is_fallback(), a.settings.fallback) << at;
      const bool compressed = (e.flags & ZevEntry::kFlagCompressed) != 0;
      switch (a.settings.compression) {
        case Compression::kAlways:
          EXPECT_TRUE(compressed) << at;
          break;
        case Compression::kNever:
          EXPECT_FALSE(compressed) << at;
          break;
        case Compression::kWhenSmaller:
          EXPECT_EQ(compressed, e.comp_size < e.size) << at;
          if (!compressed && !a.content.empty()) {
            // Stored as is only where a frame would not have been smaller.
            EXPECT_GE(zstd_compress(a.content, a.settings.level).size(), a.content.size()) << at;
          }
          break;
      }
    }
    // The index in key order, every entry once.
    std::vector<std::pair<std::string, std::uint32_t>> walked;
    for (const auto& copyOrErr : reader->entries()) {
      ASSERT_TRUE(copyOrErr);
      walked.emplace_back(reader->namespaces().label(copyOrErr->namespace_index),
                          copyOrErr->entry.file_id);
    }
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    keys.reserve(chosen.size());
    for (const auto& [key, a] : chosen) keys.push_back(key);
    EXPECT_EQ(walked, keys) << round;
  }
}

TEST(ZevWriter, TheSameAdditionsGiveTheSameBytes) {
  std::vector<Addition> additions;
  for (std::uint32_t i = 0; i < 20; ++i) {
    Bytes content(1000 + 37 * i);
    for (std::size_t b = 0; b < content.size(); ++b) {
      content[b] = static_cast<std::uint8_t>((b * i) % 11);
    }
    additions.push_back({i % 3 == 0 ? "a" : "b/c", 100 - i, content, {}});
  }
  const Bytes first = write_archive(additions, {"empty"});
  EXPECT_EQ(write_archive(additions, {"empty"}), first);
  // Entries prepared apart from the writer, on other threads, are the same.
  std::vector<PreparedEntry> prepared(additions.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      ZevCompressor compressor;
      for (std::size_t i = t; i < additions.size(); i += 2) {
        prepared[i] = *compressor.prepare("k", additions[i].content, additions[i].settings);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const TempDir dir;
  auto writer = ZevWriter::create(dir.path() / "p.zev");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add_namespace("empty"));
  for (std::size_t i = 0; i < additions.size(); ++i) {
    ASSERT_TRUE(writer->add_prepared(additions[i].label, additions[i].file_id, prepared[i]));
  }
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(read_file(dir.path() / "p.zev"), first);
}

// Each frame declares its content size and carries a checksum, so a damaged
// byte anywhere in it fails the read rather than giving other bytes.
TEST(ZevWriter, AFlippedByteInAFrameFailsTheRead) {
  Bytes content;
  for (int i = 0; i < 64; ++i) {
    const auto line = to_bytes(fmt::format("line {} of the table\n", i % 5));
    content.insert(content.end(), line.begin(), line.end());
  }
  const Bytes bytes = write_archive({{"n", 1, content, {0, false, Compression::kAlways}}});
  const auto reader = open_bytes(bytes);
  ASSERT_TRUE(reader);
  const ZevEntry entry = reader->find_by_key({"n", 1})->entry;
  const std::span frame(bytes.data() + entry.offset, entry.comp_size);
  EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), content.size());
  // The frame header descriptor, after the magic: bit 2 is the checksum flag.
  EXPECT_EQ(frame[4] & 0x04U, 0x04U);
  // A flip anywhere past the magic number either fails the read or leaves
  // the content as it was (a bit the decoder never uses): never other bytes.
  for (std::size_t at = 4; at < frame.size(); ++at) {
    Bytes damaged = bytes;
    damaged[entry.offset + at] ^= 0x20;
    auto readOrErr = open_bytes(damaged)->get_file_by_key({"n", 1});
    EXPECT_TRUE(!readOrErr || readOrErr->to_vector() == content) << "byte " << at;
  }
  // The checksum is checked: a flip in its own 4 bytes, which leaves the
  // content whole, fails the read.
  for (std::size_t at = frame.size() - 4; at < frame.size(); ++at) {
    Bytes damaged = bytes;
    damaged[entry.offset + at] ^= 0x01;
    auto readOrErr = open_bytes(damaged)->get_file_by_key({"n", 1});
    ASSERT_FALSE(readOrErr) << "byte " << at;
    EXPECT_EQ(readOrErr.error().message(), "Failed to recover compressed file 00000001");
  }
}

// A source over `content` that gives at most `piece` bytes a call.
brindlecot_dat::archive::ContentSource source_of(const Bytes& content,
                                                 std::size_t piece = std::size_t{1} << 20) {
  return [&content, piece](std::uint64_t at,
                           std::span<std::uint8_t> into) -> brindlecot_dat::Result<std::size_t> {
    const std::size_t n = std::min({into.size(), piece, content.size() - std::size_t(at)});
    std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
    return n;
  };
}

// A streamed entry is stored as add() stores the whole content, byte for
// byte, whatever the pieces its source gives: contents longer than zstd's
// window at their level, ones whose frame is no smaller (stored as is, over
// the frame begun), empty ones, under every compression rule.
TEST(ZevWriter, AStreamedEntryIsStoredAsTheWholeContentIs) {
  std::mt19937 random(11);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same bytes every run
  const auto filled = [&random](std::size_t size, int noise_in_4) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
      b[i] = static_cast<std::uint8_t>(
          static_cast<int>(random() % 4) < noise_in_4 ? random() : (i % 251) ^ (i >> 16));
    }
    return b;
  };
  struct Content {
    const char* what;
    Bytes bytes;
  };
  const std::vector<Content> contents = {
      {"empty", {}},
      {"one byte", {7}},
      // 3 MiB and more: past the 2 MiB window of level 3 for this size.
      {"mixed, past the window", filled((std::size_t{3} << 20) + 12345, 1)},
      {"noise", filled(300'000, 4)},
      {"zeros", Bytes(std::size_t{5} << 20)},
  };
  struct Setting {
    Compression compression;
    int level;
  };
  const std::vector<Setting> settings = {{Compression::kWhenSmaller, 3},
                                         {Compression::kWhenSmaller, -5},
                                         {Compression::kAlways, 1},
                                         {Compression::kNever, 3}};
  for (const Content& c : contents) {
    for (const Setting& s : settings) {
      const EntrySettings entry{5, true, s.compression, s.level};
      const auto at = fmt::format("{}, compression {}, level {}", c.what,
                                  static_cast<int>(s.compression), s.level);
      const Bytes whole = write_archive({{"a", 1, to_bytes("before"), {}},
                                         {"b", 2, c.bytes, entry},
                                         {"c", 3, to_bytes("after"), {}}});
      for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{65'543}}) {
        std::stringstream out;
        auto writer = ZevWriter::to_stream(out);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->add("a", 1, to_bytes("before")));
        auto added = writer->add_streamed("b", 2, c.bytes.size(), source_of(c.bytes, piece), entry);
        ASSERT_TRUE(added) << at << ": " << added.error().message();
        ASSERT_TRUE(writer->add("c", 3, to_bytes("after")));
        ASSERT_TRUE(writer->finish());
        const std::string text = out.str();
        EXPECT_EQ(Bytes(text.begin(), text.end()), whole) << at << ", piece " << piece;
      }
    }
  }
}

// Twenty bytes no frame makes smaller, the same every run.
Bytes twenty_bytes_of_noise() {
  Bytes b(20);
  std::mt19937 random(3);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  for (auto& byte : b) byte = static_cast<std::uint8_t>(random());
  return b;
}

// A streamed entry that fails once written stops the writer with the
// failure's message: a source that fails or ends early, a frame past the
// entry size.
TEST(ZevWriter, AStreamedEntryThatFailsStopsTheWriter) {
  const Bytes noise = twenty_bytes_of_noise();
  const std::size_t noise_frame = zstd_compress(noise).size() + 4;  // and the checksum
  const brindlecot_dat::archive::ContentSource failing =
      [](std::uint64_t, std::span<std::uint8_t>) -> brindlecot_dat::Result<std::size_t> {
    return tl::make_unexpected(brindlecot_dat::DatError::Other{"the source failed"});
  };
  const Bytes five = to_bytes("five!");
  struct Failing {
    const char* what;
    std::uint64_t size;
    brindlecot_dat::archive::ContentSource source;
    Compression compression;
    std::string message;
  };
  const std::vector<Failing> cases = {
      {"source fails", 11, failing, Compression::kAlways, "Other error: the source failed"},
      {"source fails, stored as is", 11, failing, Compression::kNever,
       "Other error: the source failed"},
      {"source ends early", 11, source_of(five), Compression::kWhenSmaller,
       "Other error: entry n:0x00000001 gave 5 of its 11 bytes"},
      {"frame past the entry size", noise.size(), source_of(noise), Compression::kAlways,
       fmt::format("Other error: entry n:0x00000001 compresses to {} bytes, more than an entry "
                   "can hold (20)",
                   noise_frame)},
  };
  for (const Failing& f : cases) {
    const TempDir dir;
    auto writer = ZevWriter::create(dir.path() / "x.zev", {71'582'788, 107'374'182, 20});
    ASSERT_TRUE(writer);
    auto added = writer->add_streamed("n", 1, f.size, f.source, {0, false, f.compression});
    ASSERT_FALSE(added) << f.what;
    EXPECT_EQ(added.error().message(), f.message) << f.what;
    EXPECT_EQ(writer->finish().error().message(),
              "Other error: the archive writer stopped at an earlier failure")
        << f.what;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.zev")) << f.what;
  }
}

// ---------------------------------------------------------------------------
// Refusals

struct Refusal {
  const char* what;
  ZevLimits limits;
  std::function<brindlecot_dat::Result<void>(ZevWriter&)> call;
  std::string message;
  // Whether the writer has room for one more entry after the refusal.
  bool room_after = true;
};

std::string levels_text() {
  const auto levels = brindlecot_dat::archive::zstd_levels();
  return fmt::format("{} to {}", levels.min, levels.max);
}

// Each refusal with its whole message; what is written up to the refusal
// and finished after it is exactly what the same writer writes without the
// refused call: nothing of it reached the file.
TEST(ZevWriter, EachRefusalWritesNothing) {
  const Bytes eleven = to_bytes("eleven byte");
  const Bytes noise = twenty_bytes_of_noise();
  const std::size_t noise_frame = zstd_compress(noise).size() + 4;  // and the checksum
  const EntrySettings always{0, false, Compression::kAlways};
  const std::vector<Refusal> refusals = {
      {"empty label",
       {},
       [&](ZevWriter& w) { return w.add("", 1, eleven); },
       "Invalid namespace: namespace label cannot be empty"},
      {"33-byte label",
       {},
       [&](ZevWriter& w) { return w.add(std::string(33, 'a'), 1, eleven); },
       fmt::format("Invalid namespace: namespace label '{}' exceeds 32 bytes",
                   std::string(33, 'a'))},
      {"NUL in label",
       {},
       [&](ZevWriter& w) { return w.add(std::string("a\0b", 3), 1, eleven); },
       "Invalid namespace: namespace label '" + std::string("a\0b", 3) + "' contains a NUL byte"},
      {"empty namespace label",
       {},
       [&](ZevWriter& w) { return w.add_namespace(""); },
       "Invalid namespace: namespace label cannot be empty"},
      {"key added before",
       {},
       [&](ZevWriter& w) { return w.add("n", 7, eleven); },
       "Duplicate namespaced file n:00000007 detected"},
      {"prepared key added before",
       {},
       [&](ZevWriter& w) {
         return w.add_prepared("n", 7, *ZevCompressor().prepare("n:7", eleven, {}));
       },
       "Duplicate namespaced file n:00000007 detected"},
      {"content over the entry size",
       {71'582'788, 107'374'182, 10},
       [&](ZevWriter& w) { return w.add("n", 1, eleven); },
       "Other error: entry n:0x00000001 has 11 bytes, more than an entry can hold (10)"},
      {"prepared content over the entry size",
       {71'582'788, 107'374'182, 10},
       [&](ZevWriter& w) {
         return w.add_prepared("n", 1, *ZevCompressor().prepare("n:1", eleven, {}));
       },
       "Other error: entry n:0x00000001 has 11 bytes, more than an entry can hold (10)"},
      {"frame over the entry size",
       {71'582'788, 107'374'182, 20},
       [&](ZevWriter& w) { return w.add("n", 1, noise, always); },
       fmt::format("Other error: entry n:0x00000001 compresses to {} bytes, more than an entry "
                   "can hold (20)",
                   noise_frame)},
      {"one entry too many",
       {1, 107'374'182, 0xFFFFFFFF},
       [&](ZevWriter& w) { return w.add("n", 9, eleven); },
       "Other error: entry n:0x00000009 is one more than an archive can hold (1)",
       false},
      {"one namespace too many",
       {71'582'788, 1, 0xFFFFFFFF},
       [&](ZevWriter& w) { return w.add_namespace("m"); },
       "Other error: namespace 'm' is one more than an archive can hold (1)"},
      {"an entry in one namespace too many",
       {71'582'788, 1, 0xFFFFFFFF},
       [&](ZevWriter& w) { return w.add("m", 1, eleven); },
       "Other error: namespace 'm' is one more than an archive can hold (1)"},
      {"streamed key added before",
       {},
       [&](ZevWriter& w) {
         return w.add_streamed("n", 7, eleven.size(), source_of(eleven)).map([](bool) {});
       },
       "Duplicate namespaced file n:00000007 detected"},
      {"streamed content over the entry size",
       {71'582'788, 107'374'182, 10},
       [&](ZevWriter& w) {
         return w.add_streamed("n", 1, eleven.size(), source_of(eleven)).map([](bool) {});
       },
       "Other error: entry n:0x00000001 has 11 bytes, more than an entry can hold (10)"},
      {"streamed zstd level out of range",
       {},
       [&](ZevWriter& w) {
         return w
             .add_streamed("n", 1, eleven.size(), source_of(eleven),
                           {0, false, Compression::kAlways, 99})
             .map([](bool) {});
       },
       fmt::format("Other error: entry n:0x00000001: zstd level 99 is outside {}", levels_text())},
      {"zstd level out of range",
       {},
       [&](ZevWriter& w) {
         return w.add("n", 1, eleven, {0, false, Compression::kAlways, 99});
       },
       fmt::format("Other error: entry n:0x00000001: zstd level 99 is outside {}", levels_text())},
  };
  for (const Refusal& r : refusals) {
    const TempDir dir;
    const auto write = [&](const char* name, bool refused_call) {
      auto writer = ZevWriter::create(dir.path() / name, r.limits);
      EXPECT_TRUE(writer);
      EXPECT_TRUE(writer->add("n", 7, to_bytes("seven")));
      if (refused_call) {
        auto refused = r.call(*writer);
        EXPECT_FALSE(refused) << r.what;
        if (!refused) {
          EXPECT_EQ(refused.error().message(), r.message) << r.what;
        }
      }
      if (r.room_after) {
        EXPECT_TRUE(writer->add("n", 1, to_bytes("after"))) << r.what;
      }
      EXPECT_TRUE(writer->finish());
      return read_file(dir.path() / name);
    };
    const Bytes refused = write("refused.zev", true);
    EXPECT_EQ(refused, write("plain.zev", false)) << r.what;
    EXPECT_TRUE(open_bytes(refused)) << r.what;
  }
}

// The key table holds every key once, however keys share their parts:
// namespaces that all hold one file id, and file ids of one namespace that
// differ only in their high bits.
TEST(ZevWriter, EachKeyOnceWhateverItShares) {
  std::vector<std::pair<std::string, std::uint32_t>> keys;
  for (std::uint32_t i = 0; i < 1500; ++i) keys.emplace_back(fmt::format("n{}", i), 1);
  for (std::uint32_t i = 0; i < 1500; ++i) keys.emplace_back("m", i << 20U);
  std::stringstream out;
  auto writer = ZevWriter::to_stream(out);
  ASSERT_TRUE(writer);
  for (const auto& [label, file_id] : keys) {
    ASSERT_TRUE(writer->add(label, file_id, {})) << label << ":" << file_id;
  }
  for (const auto& [label, file_id] : keys) {
    const auto again = writer->add(label, file_id, {});
    ASSERT_FALSE(again) << label << ":" << file_id;
    EXPECT_EQ(again.error().message(),
              fmt::format("Duplicate namespaced file {}:{:08X} detected", label, file_id));
  }
  EXPECT_TRUE(writer->add("m", 1, {}));
  EXPECT_EQ(writer->entry_count(), keys.size() + 1);
  EXPECT_TRUE(writer->finish());
}

// A stream that seeks takes the same archive as a file, from where it
// stood; one that cannot seek (a pipe's) is refused before anything is
// written, and a stream's failure is reported as a device's.
TEST(ZevWriter, WritesToAStreamThatSeeks) {
  Bytes large(std::size_t{3} * 1024 * 1024);
  for (std::size_t b = 0; b < large.size(); ++b) large[b] = static_cast<std::uint8_t>(b * 7 % 251);
  const std::vector<Addition> additions = {
      {"b/c", 7, to_bytes("seven"), {}},
      {"a", 1, large, {0, false, Compression::kNever}},
      {"a", 2, large, {5, true, Compression::kAlways}},
  };
  const Bytes expected = write_archive(additions, {"empty"});

  std::stringstream stream;
  stream << "before";
  auto writer = ZevWriter::to_stream(stream);
  ASSERT_TRUE(writer) << writer.error().message();
  ASSERT_TRUE(writer->add_namespace("empty"));
  for (const Addition& a : additions)
    ASSERT_TRUE(writer->add(a.label, a.file_id, a.content, a.settings));
  auto size = writer->finish();
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(*size, expected.size());
  const std::string text = stream.str();
  EXPECT_EQ(text.substr(0, 6), "before");
  EXPECT_EQ(Bytes(text.begin() + 6, text.end()), expected);
  // Left at the archive's end: what follows goes after it.
  EXPECT_EQ(stream.tellp(), static_cast<std::streamoff>(6 + expected.size()));

  // A buffer that cannot tell where it stands, as a pipe's cannot.
  struct NoSeek : std::streambuf {
    int overflow(int c) override { return c; }
  } no_seek;
  std::ostream pipe(&no_seek);
  auto refused = ZevWriter::to_stream(pipe);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "IO error: " + unseekable_error());

  std::stringstream failing;
  auto broken = ZevWriter::to_stream(failing);
  ASSERT_TRUE(broken);
  ASSERT_TRUE(broken->add("n", 1, to_bytes("one")));
  failing.setstate(std::ios::badbit);
  auto finished = broken->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message(), "IO error: " + device_error());
}

TEST(ZevWriter, NothingIsAddedAfterFinish) {
  const TempDir dir;
  auto writer = ZevWriter::create(dir.path() / "x.zev");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(writer->add("n", 1, to_bytes("late")).error().message(),
            "Other error: the archive is finished");
  EXPECT_EQ(writer->finish().error().message(), "Other error: the archive is finished");
}

TEST(ZevWriter, CreateNamesThePathItCannotOpen) {
  const TempDir dir;
  const auto path = dir.path() / "missing" / "x.zev";
  auto writer = ZevWriter::create(path);
  ASSERT_FALSE(writer);
  // The folder is opened first, so the name not found is the folder's.
  EXPECT_EQ(writer.error().message(),
            fmt::format("Failed to open file at {}: {}", path.string(), missing_file_error()));
}

// create() never replaces what it must not: one of the files read (with
// force too, and through a hard link to it), an existing file without
// force. It says which path and why before writing anything, and the file
// keeps its bytes, with nothing left beside it.
TEST(ZevWriter, CreateRefusesWhatItMustNotReplace) {
  const TempDir dir;
  const auto input = dir.write("in.zev", make_archive({{"n", 1, to_bytes("one")}}).bytes());
  const auto existing = dir.write("existing.zev", to_bytes("someone's"));
  const auto hard = dir.path() / "hard.zev";
  std::filesystem::create_hard_link(input, hard);
  const std::vector<FileIdentity> inputs{*identity_of(input)};
  const std::string being_read = "is a file being read; refusing to replace it";
  const struct {
    std::filesystem::path target;
    OutputRules rules;
    std::string reason;
  } cases[] = {
      {input, {false, inputs}, being_read},
      {input, {true, inputs}, being_read},
      {hard, {true, inputs}, being_read},
      {existing, {false, inputs}, "already exists"},
  };
  for (const auto& c : cases) {
    const Bytes before = read_file(c.target);
    auto writer = ZevWriter::create(c.target, c.rules);
    ASSERT_FALSE(writer) << c.target;
    EXPECT_EQ(writer.error().message(),
              fmt::format("Refused to write file at {}: {}", c.target.string(), c.reason));
    EXPECT_EQ(read_file(c.target), before) << c.target;
  }
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"existing.zev", "hard.zev", "in.zev"}));
}

// With force an existing file is replaced, and only by finish(): until then
// it keeps its bytes, and a writer given up unfinished leaves it so, with
// no temporary file beside it. What finish() puts in its place reads back.
TEST(ZevWriter, CreateWithForceReplacesOnlyAtFinish) {
  const TempDir dir;
  const Bytes old = to_bytes("the old bytes");
  const auto path = dir.write("x.zev", old);
  const OutputRules force{.force = true};
  {
    auto abandoned = ZevWriter::create(path, force);
    ASSERT_TRUE(abandoned) << abandoned.error().message();
    ASSERT_TRUE(abandoned->add("n", 1, to_bytes("never seen")));
    EXPECT_EQ(names_in(dir.path()).size(), 2U);
  }
  EXPECT_EQ(read_file(path), old);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"x.zev"});

  auto writer = ZevWriter::create(path, force);
  ASSERT_TRUE(writer) << writer.error().message();
  ASSERT_TRUE(writer->add("n", 1, to_bytes("one")));
  ASSERT_TRUE(writer->add("m", 2, to_bytes("two two two two"), {0, false, Compression::kAlways}));
  EXPECT_EQ(read_file(path), old);
  auto size = writer->finish();
  ASSERT_TRUE(size) << size.error().message();
  const Bytes bytes = read_file(path);
  EXPECT_EQ(bytes.size(), *size);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"x.zev"});
  const auto reader = open_bytes(bytes);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->get_file_by_key({"n", 1})->to_vector(), to_bytes("one"));
  EXPECT_EQ(reader->get_file_by_key({"m", 2})->to_vector(), to_bytes("two two two two"));
}

// Without force, a file that appears at the path while the archive is
// written is kept: finish() fails naming the path, that file keeps its
// bytes, no temporary file is left, and the writer takes nothing more.
TEST(ZevWriter, FinishKeepsAFileThatAppearedMeanwhile) {
  const TempDir dir;
  const auto path = dir.path() / "x.zev";
  auto writer = ZevWriter::create(path);
  ASSERT_TRUE(writer) << writer.error().message();
  ASSERT_TRUE(writer->add("n", 1, to_bytes("one")));
  write_file(path, to_bytes("theirs"));
  auto finished = writer->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message(),
            fmt::format("Refused to write file at {}: already exists", path.string()));
  EXPECT_EQ(read_file(path), to_bytes("theirs"));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"x.zev"});
  EXPECT_EQ(writer->finish().error().message(),
            "Other error: the archive writer stopped at an earlier failure");
}

}  // namespace
