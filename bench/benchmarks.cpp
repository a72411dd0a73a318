// SPDX-License-Identifier: MIT
// Micro-benchmarks of the steps a run of brindlecot-tools goes through:
// opening an archive, looking an entry up, decompressing, decoding the chat
// pose table, building the catalog and formatting the listing; and the
// steps of brindlecot-zev's decode and encode: the table as its document,
// and the document back to the table's bytes.
//
// Run with repetitions and read the medians, for example:
//   brindlecot-benchmarks --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_data.hpp"
#include "brindlecot_content/repository.hpp"
#include "brindlecot_content/soul_emote.hpp"
#include "brindlecot_content/table_edit.hpp"
#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/file_type/chat_pose_document.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "brindlecot_dat/file_type/chat_pose_table_edit.hpp"
#include "memory_file.hpp"
#include "run.hpp"

namespace {

using brindlecot_bench::Bytes;
using brindlecot_content::soul_emote::SoulEmoteCatalog;
using brindlecot_dat::archive::ZevReader;
using brindlecot_dat::file_type::chat_pose_table::ChatPoseTable;
using brindlecot_dat::file_type::chat_pose_table::ChatPoseTableView;
using brindlecot_dat::file_type::chat_pose_table::EditableChatPoseTable;
using brindlecot_dat::utils::ByteBuffer;
using brindlecot_dat::utils::ByteCursor;

// What the reader asked of its file.
struct FileOps {
  std::uint64_t reads = 0;
  std::uint64_t len_queries = 0;
};

// An archive in memory that counts the reader's file operations. The bytes
// are shared, so opening the same image again costs no copy.
class CountingFile final : public brindlecot_dat::utils::FileExtPolyfill {
 public:
  CountingFile(std::shared_ptr<const Bytes> bytes, FileOps* ops)
      : bytes_(std::move(bytes)), ops_(ops) {}

  brindlecot_dat::IoResult<std::uint64_t> len_compat() const override {
    ++ops_->len_queries;
    return bytes_->size();
  }
  brindlecot_dat::IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                                      std::uint64_t offset) const override {
    ++ops_->reads;
    return brindlecot_fixtures::read_exact_from(*bytes_, buffer, offset);
  }

 private:
  std::shared_ptr<const Bytes> bytes_;
  FileOps* ops_;
};

template <class T>
T value_or_throw(T&& result, const char* what) {
  if (!result) throw std::runtime_error(what);
  return std::forward<T>(result);
}

std::shared_ptr<const Bytes> namespaces_image(std::uint32_t count) {
  static std::map<std::uint32_t, std::shared_ptr<const Bytes>> cache;
  auto& slot = cache[count];
  if (!slot)
    slot = std::make_shared<const Bytes>(brindlecot_bench::many_namespaces_archive(count).bytes());
  return slot;
}

constexpr std::uint32_t kMillion = 1'000'000;

std::shared_ptr<const Bytes> million_image() {
  static const auto image =
      std::make_shared<const Bytes>(brindlecot_bench::span_archive(kMillion).bytes());
  return image;
}

const Bytes& largest_table() {
  static const Bytes table = brindlecot_bench::largest_chat_pose_table();
  return table;
}

// Written once per process into a directory removed at exit.
const brindlecot_fixtures::TempDir& temp_dir() {
  static const brindlecot_fixtures::TempDir dir;
  return dir;
}

const std::filesystem::path& largest_table_archive() {
  static const std::filesystem::path path =
      temp_dir().write("largest.zev", brindlecot_bench::table_archive(largest_table()).bytes());
  return path;
}

ChatPoseTable decode_largest() {
  ByteCursor cursor{ByteBuffer(std::span<const std::uint8_t>(largest_table()))};
  return value_or_throw(ChatPoseTable::decode(cursor), "decode failed").value();
}

// Built the way the tool builds it, with texts borrowed from the bytes.
const SoulEmoteCatalog& largest_catalog() {
  static const SoulEmoteCatalog catalog =
      value_or_throw(SoulEmoteCatalog::from_table_bytes(
                         ByteBuffer(std::span<const std::uint8_t>(largest_table()))),
                     "decode failed")
          .value();
  return catalog;
}

// The largest table's document, as `brindlecot-zev decode` writes it.
const std::string& largest_document() {
  static const std::string document = brindlecot_dat::file_type::chat_pose_table::to_document(
      value_or_throw(EditableChatPoseTable::read(largest_table()), "read failed").value());
  return document;
}

// --- opening ---------------------------------------------------------------

void BM_OpenArchive(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  const auto image = namespaces_image(count);
  FileOps ops;
  for (auto _ : state) {
    auto readerOrErr = ZevReader::from_source(std::make_unique<CountingFile>(image, &ops));
    if (!readerOrErr) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(readerOrErr);
  }
  state.counters["namespaces"] = static_cast<double>(count);
  state.counters["file_ops"] = benchmark::Counter(static_cast<double>(ops.reads + ops.len_queries),
                                                  benchmark::Counter::kAvgIterations);
  state.counters["namespaces_per_s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenArchive)->RangeMultiplier(16)->Range(16, 65536)->Unit(benchmark::kMicrosecond);

// The same through the operating system: open, pread, fstat, pread, close.
void BM_OpenArchiveFile(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  const auto path = temp_dir().write(fmt::format("ns{}.zev", count), *namespaces_image(count));
  for (auto _ : state) {
    auto readerOrErr = ZevReader::open(path);
    if (!readerOrErr) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(readerOrErr);
  }
  state.counters["namespaces"] = static_cast<double>(count);
}
BENCHMARK(BM_OpenArchiveFile)->Arg(16)->Arg(65536)->Unit(benchmark::kMicrosecond);

// --- lookup ----------------------------------------------------------------

// Keys in a fixed pseudo-random order; present ones are even, absent ones odd.
std::vector<std::uint32_t> lookup_keys(bool present) {
  std::vector<std::uint32_t> keys(4096);
  std::uint64_t x = 0x2545F4914F6CDD1DULL;
  for (auto& key : keys) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const auto i = static_cast<std::uint32_t>(x % kMillion);
    key = present ? 2 * (i + 1) : 2 * i + 1;
  }
  return keys;
}

// One lookup in a span of a million entries. probes is the mean number of
// 60-byte reads per lookup, max_probes the most any lookup made; the bound
// is floor(log2 n) + 1 = 20.
void BM_LookupMillion(benchmark::State& state) {
  const bool present = state.range(0) != 0;
  FileOps ops;
  const auto reader =
      value_or_throw(ZevReader::from_source(std::make_unique<CountingFile>(million_image(), &ops)),
                     "open failed")
          .value();
  const auto keys = lookup_keys(present);
  ops = {};
  std::uint64_t max_probes = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::uint64_t before = ops.reads;
    auto entryOrErr =
        reader->find_entry_in_namespace(brindlecot_bench::kSpanNamespace, keys[i++ % keys.size()]);
    if (entryOrErr.has_value() != present) state.SkipWithError("unexpected lookup result");
    benchmark::DoNotOptimize(entryOrErr);
    max_probes = std::max(max_probes, ops.reads - before);
  }
  state.SetLabel(present ? "present" : "absent");
  state.counters["probes"] =
      benchmark::Counter(static_cast<double>(ops.reads), benchmark::Counter::kAvgIterations);
  state.counters["max_probes"] = static_cast<double>(max_probes);
  state.counters["probe_bound"] = static_cast<double>(std::bit_width(kMillion));
}
BENCHMARK(BM_LookupMillion)->Arg(1)->Arg(0)->Unit(benchmark::kNanosecond);

// The same lookups through pread on a real file.
void BM_LookupMillionFile(benchmark::State& state) {
  const auto path = temp_dir().write("million.zev", *million_image());
  const auto reader = value_or_throw(ZevReader::open(path), "open failed").value();
  const auto keys = lookup_keys(true);
  std::size_t i = 0;
  for (auto _ : state) {
    auto entryOrErr =
        reader->find_entry_in_namespace(brindlecot_bench::kSpanNamespace, keys[i++ % keys.size()]);
    if (!entryOrErr) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(entryOrErr);
  }
}
BENCHMARK(BM_LookupMillionFile)->Unit(benchmark::kMicrosecond);

// --- the chat pose table ---------------------------------------------------

void BM_DecompressTable(benchmark::State& state) {
  const Bytes compressed = brindlecot_fixtures::zstd_compress(largest_table());
  const auto size = static_cast<std::uint32_t>(largest_table().size());
  for (auto _ : state) {
    auto out = brindlecot_dat::archive::decompress_zstd(compressed, size);
    if (!out || !*out || (*out)->size() != size) state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_DecompressTable)->Unit(benchmark::kMillisecond);

// 65,535 tokens and 65,535 poses, decoded by `decode` from a copy of the
// bytes. Copying the input and freeing the result are left out of the time.
template <class Decode>
void decode_largest_table(benchmark::State& state, const Decode& decode) {
  const Bytes& bytes = largest_table();
  for (auto _ : state) {
    state.PauseTiming();
    ByteBuffer input{std::span<const std::uint8_t>(bytes)};
    state.ResumeTiming();
    auto decodedOrErr = decode(std::move(input));
    if (!decodedOrErr) state.SkipWithError("decode failed");
    state.PauseTiming();
    decodedOrErr = tl::make_unexpected(brindlecot_dat::DecodeError::unexpected_eof());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["entries"] = 2.0 * brindlecot_bench::kMaxTableEntries;
}

// Into the table's hash maps.
void BM_DecodeLargestTable(benchmark::State& state) {
  decode_largest_table(state, [](ByteBuffer input) {
    ByteCursor cursor{std::move(input)};
    return ChatPoseTable::decode(cursor);
  });
}
BENCHMARK(BM_DecodeLargestTable)->Unit(benchmark::kMillisecond);

// Into entry lists with borrowed texts, no hash maps: the tool's decoding.
void BM_DecodeLargestTableView(benchmark::State& state) {
  decode_largest_table(
      state, [](ByteBuffer input) { return ChatPoseTableView::decode(std::move(input)); });
}
BENCHMARK(BM_DecodeLargestTableView)->Unit(benchmark::kMillisecond);

void BM_BuildCatalog(benchmark::State& state) {
  const ChatPoseTable table = decode_largest();
  for (auto _ : state) {
    std::optional<SoulEmoteCatalog> catalog = SoulEmoteCatalog::from_table(table);
    benchmark::DoNotOptimize(catalog);
    state.PauseTiming();
    catalog.reset();
    state.ResumeTiming();
  }
  state.counters["tokens"] = static_cast<double>(table.chat_pose_hash.size());
  state.counters["poses"] = static_cast<double>(table.chat_emote_hash.size());
}
BENCHMARK(BM_BuildCatalog)->Unit(benchmark::kMillisecond);

// What the tool does with the table's bytes: decode them straight into the
// catalog. The copy of the input is made outside the timing.
void BM_CatalogFromTableBytes(benchmark::State& state) {
  const auto& bytes = largest_table();
  for (auto _ : state) {
    state.PauseTiming();
    ByteBuffer input{std::span<const std::uint8_t>(bytes)};
    state.ResumeTiming();
    auto catalogOrErr = SoulEmoteCatalog::from_table_bytes(std::move(input));
    if (!catalogOrErr) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(catalogOrErr);
  }
}
BENCHMARK(BM_CatalogFromTableBytes)->Unit(benchmark::kMillisecond);

// The full listing, every row, into /dev/null through the tool's own buffer.
void BM_FormatListing(benchmark::State& state) {
  const SoulEmoteCatalog& catalog = largest_catalog();
  const int fd =
      ::open("/dev/null", O_WRONLY | O_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  if (fd < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    emote_inspector::BufferedOutput out(fd);
    emote_inspector::write_listing(catalog, std::numeric_limits<std::uint64_t>::max(), out);
    if (!out.flush()) state.SkipWithError("write failed");
  }
  ::close(fd);
  state.counters["rows"] = static_cast<double>(catalog.tokens().size());
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(catalog.tokens().size()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FormatListing)->Unit(benchmark::kMillisecond);

// Everything between the command line and the first printed row: open the
// archive file, look the table up, read, decompress, decode, build.
void BM_ReadCatalogFromArchive(benchmark::State& state) {
  const auto& path = largest_table_archive();
  for (auto _ : state) {
    auto repoOrErr = brindlecot_content::repository::ContentRepository::from_zev_path(path);
    if (!repoOrErr) {
      state.SkipWithError("open failed");
      break;
    }
    auto catalogOrErr = repoOrErr->read_soul_emote_catalog();
    if (!catalogOrErr) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(catalogOrErr);
  }
}
BENCHMARK(BM_ReadCatalogFromArchive)->Unit(benchmark::kMillisecond);

// --- the table's document ------------------------------------------------

// What `brindlecot-zev decode` does with the table's bytes: read them into
// the editable value, every byte kept, and write its document.
void BM_DocumentOfLargestTable(benchmark::State& state) {
  const Bytes& bytes = largest_table();
  std::size_t document_size = 0;
  for (auto _ : state) {
    auto tableOrErr = EditableChatPoseTable::read(bytes);
    if (!tableOrErr) {
      state.SkipWithError("read failed");
      break;
    }
    const std::string document =
        brindlecot_dat::file_type::chat_pose_table::to_document(*tableOrErr);
    document_size = document.size();
    benchmark::DoNotOptimize(document.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["entries"] = 2.0 * brindlecot_bench::kMaxTableEntries;
  state.counters["document_bytes"] = static_cast<double>(document_size);
}
BENCHMARK(BM_DocumentOfLargestTable)->Unit(benchmark::kMillisecond);

// What `brindlecot-zev encode` does with that document: read it, encode
// the table and check the bytes by decoding them into a catalog again. The
// bytes must be the table's own (a memcmp of 5.8 MB, inside the time).
void BM_TableOfLargestDocument(benchmark::State& state) {
  const std::string& document = largest_document();
  for (auto _ : state) {
    auto docOrErr = brindlecot_dat::file_type::chat_pose_table::read_document(document);
    if (!docOrErr) {
      state.SkipWithError("read_document failed");
      break;
    }
    auto bytesOrErr = brindlecot_content::soul_emote::encode_checked(*docOrErr);
    if (!bytesOrErr) {
      state.SkipWithError("encode_checked failed");
      break;
    }
    if (!std::ranges::equal(bytesOrErr->span(), largest_table())) {
      state.SkipWithError("the encoded bytes are not the table's");
      break;
    }
    benchmark::DoNotOptimize(bytesOrErr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(document.size()));
  state.counters["entries"] = 2.0 * brindlecot_bench::kMaxTableEntries;
  state.counters["document_bytes"] = static_cast<double>(document.size());
}
BENCHMARK(BM_TableOfLargestDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
