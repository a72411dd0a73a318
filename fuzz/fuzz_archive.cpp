// SPDX-License-Identifier: MIT
// Arbitrary bytes as a ZEV archive, opened from memory and queried.
//
// Properties, all checked against the raw input:
// - opening fails with the one kind of error the input calls for: a file
//   shorter than the header is a short read, a wrong magic or version is
//   refused as such, and past the header only the layout (corruption), a
//   stored label (invalid namespace) or a metadata block of 1 to 3 bytes (a
//   short namespace count) can fail it;
// - an opened archive has the input's header and length, and namespaces in
//   strictly ascending order whose spans tile the entry index and whose
//   labels are the stored fields and round-trip through new_;
// - lookups agree with each other: metadata present <=> exists_by_key <=>
//   the entry is found; a found copy is the record stored at the position
//   it reports, inside its label's span; data implies metadata; an
//   uncompressed entry gives exactly its stored bytes, a compressed one
//   exactly `size` bytes, and each failure is the one the entry's fields
//   call for;
// - in a span whose file ids ascend, every id is found at its own record and
//   an id between them is not found (the binary search is exact);
// - a resolver over the archive answers as the archive does;
// - the entry walk yields every record of the index once, in order, each
//   with the span that holds it, and no error (the index lies in the file).
#include <algorithm>
#include <cinttypes>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/lib.hpp"
#include "fuzz_support.hpp"

namespace {

using brindlecot_dat::DatError;
using brindlecot_dat::LayeredResourceResolver;
using brindlecot_dat::ResourceKey;
using brindlecot_dat::ResourceNamespace;
using brindlecot_dat::archive::ZevEntry;
using brindlecot_dat::archive::ZevReader;
using brindlecot_fuzz::load_le;

using Input = std::span<const std::uint8_t>;

constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kRecordSize = 60;
// Bounds on work per input, so that one large span cannot stall the run.
constexpr std::uint32_t kMaxCheckedSpan = 64;
constexpr std::size_t kMaxCheckedSpans = 32;
// The output buffer of a compressed entry is allocated at its declared size,
// up to 4 GiB, before zstd writes the few bytes a fuzz input can produce.
// Without ASan that is untouched address space; under ASan each such buffer
// costs two 512 MiB shadow fills (about 2.5 s here), and inputs declaring
// huge sizes would slow the whole run to a crawl. So data is read only up to
// this declared size; larger ones are a unit test of their own, and the
// lookups of their entries are still checked.
constexpr std::uint32_t kMaxDecompressedSize = 16U << 20;

template <class T>
bool holds(const DatError& error) {
  return error.get_if<T>() != nullptr;
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Opening reads the header and then only bytes that the header has placed
// inside the file, which reads from memory cannot fail: after the header
// every failure is one that the stored values call for.
void check_open_failure(const DatError& error, Input input) {
  if (input.size() < kHeaderSize) {
    const auto* io = error.get_if<DatError::Io>();
    FUZZ_CHECK(io != nullptr && io->error.message() == "failed to fill whole buffer");
    return;
  }
  const bool magic_ok = input[0] == 'Z' && input[1] == 'E' && input[2] == 'V' && input[3] == 0;
  if (!magic_ok) {
    const auto* magic = error.get_if<DatError::InvalidMagic>();
    FUZZ_CHECK(magic != nullptr && magic->format == "ZEV");
    return;
  }
  const auto version = load_le<std::uint32_t>(input, 4);
  if (version != 2) {
    const auto* unsupported = error.get_if<DatError::UnsupportedVersion>();
    FUZZ_CHECK(unsupported != nullptr && unsupported->version == version);
    return;
  }
  const auto metadata_size = load_le<std::uint32_t>(input, 20);
  if (const auto* binary = error.get_if<DatError::BinRead>()) {
    // Only a block too short for its namespace count.
    FUZZ_CHECK(metadata_size >= 1 && metadata_size <= 3);
    FUZZ_CHECK(binary->error.display() == "failed to fill whole buffer");
    return;
  }
  if (error.get_if<DatError::InvalidNamespace>() != nullptr) {
    // Only from a stored record, so the block holds at least one.
    FUZZ_CHECK(metadata_size >= 4 + 40);
    return;
  }
  const auto* corruption = error.get_if<DatError::Corruption>();
  FUZZ_CHECK(corruption != nullptr && starts_with(corruption->message, "ZEV "));
}

// What the reader holds must be what the input says.
void check_structure(const ZevReader& reader, Input input) {
  FUZZ_CHECK(reader.file_len() == input.size());
  const auto& header = reader.header();
  FUZZ_CHECK(header.version == 2);
  FUZZ_CHECK(header.entry_count == load_le<std::uint32_t>(input, 8));
  FUZZ_CHECK(header.index_offset == load_le<std::uint64_t>(input, 12));
  FUZZ_CHECK(header.metadata_size == load_le<std::uint32_t>(input, 20));
  FUZZ_CHECK(header.index_offset <= input.size() &&
             (input.size() - header.index_offset) / kRecordSize >= header.entry_count);
  FUZZ_CHECK(header.index_offset >= kHeaderSize + std::uint64_t{header.metadata_size});

  const auto& spans = reader.namespaces();
  const std::uint64_t metadata_offset = header.index_offset - header.metadata_size;
  FUZZ_CHECK(header.metadata_size == (header.metadata_size == 0 ? 0 : 4 + 40 * spans.size()));
  std::uint32_t expected_start = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto& span = spans[i];
    if (i > 0) FUZZ_CHECK(spans[i - 1].namespace_ < span.namespace_);
    FUZZ_CHECK(span.start_index == expected_start);
    expected_start = span.start_index + span.entry_count;
    FUZZ_CHECK(expected_start >= span.start_index && expected_start <= header.entry_count);

    const std::size_t record = static_cast<std::size_t>(metadata_offset) + 4 + 40 * i;
    FUZZ_CHECK(std::equal(span.namespace_.bytes().begin(), span.namespace_.bytes().end(),
                          input.begin() + static_cast<std::ptrdiff_t>(record)));
    const std::string_view label = span.namespace_.as_str();
    const auto again = ResourceNamespace::new_(label);
    FUZZ_CHECK(again.has_value() && *again == span.namespace_);
    FUZZ_CHECK(reader.has_namespace(label));
  }
  FUZZ_CHECK(expected_start == header.entry_count);
}

ZevEntry record_at(const ZevReader& reader, Input input, std::uint32_t position) {
  const auto at =
      static_cast<std::size_t>(reader.header().index_offset) + kRecordSize * std::size_t{position};
  // Decoded here from the input's bytes, as the layout lays them out, so that
  // the reader's own decoding is checked against them.
  const Input r = input.subspan(at, kRecordSize);
  ZevEntry entry{};
  std::copy_n(r.begin(), entry.namespace_.size(), entry.namespace_.begin());
  entry.file_id = load_le<std::uint32_t>(r, 32);
  entry.type_id = load_le<std::uint32_t>(r, 36);
  entry.offset = load_le<std::uint64_t>(r, 40);
  entry.size = load_le<std::uint32_t>(r, 48);
  entry.comp_size = load_le<std::uint32_t>(r, 52);
  entry.flags = r[56];
  entry.storage_id = r[57];
  entry.reserved = load_le<std::uint16_t>(r, 58);
  return entry;
}

std::string hex_id(std::uint32_t id) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "0x%08" PRIX32, id);
  return text;
}

// Records whose data has been read and checked for this input. Reading is
// deterministic, so each record is read once.
using ReadRecords = std::vector<ZevEntry>;

// One key, asked every way the reader can be asked. `expected` is the
// position of the record the lookup must find when the caller knows it.
void check_key(const ZevReader& reader, Input input, ReadRecords& read, std::string_view label,
               std::uint32_t id, std::optional<std::uint32_t> expected, bool expect_absent) {
  const ResourceKey key{label, id};
  const auto metadata = reader.get_metadata_by_key(key);
  FUZZ_CHECK(reader.exists_by_key(key) == metadata.has_value());
  const auto copyOrErr = reader.find_entry_in_namespace(label, id);
  FUZZ_CHECK(copyOrErr.has_value() == metadata.has_value());
  if (expected) FUZZ_CHECK(copyOrErr.has_value() && copyOrErr->position == *expected);
  if (expect_absent) FUZZ_CHECK(!copyOrErr.has_value());

  if (!copyOrErr) {
    const DatError& error = copyOrErr.error();
    // Record reads cannot fail: opening checked that the index lies in the file.
    FUZZ_CHECK(holds<DatError::InvalidNamespace>(error) || holds<DatError::NotFound>(error));
    FUZZ_CHECK(holds<DatError::InvalidNamespace>(error) == !ResourceNamespace::new_(label));
    if (const auto* not_found = error.get_if<DatError::NotFound>()) {
      FUZZ_CHECK(not_found->file_id == id);
    }
    const auto dataOrErr = reader.get_file_by_key(key);
    FUZZ_CHECK(!dataOrErr && dataOrErr.error().message() == error.message());
    return;
  }

  // Where the lookup says it landed: the record stored there, in the span
  // of its label.
  const auto& copy = *copyOrErr;
  FUZZ_CHECK(copy.source == 0 && copy.namespace_index < reader.namespaces().size());
  const auto span = reader.namespaces()[copy.namespace_index];
  FUZZ_CHECK(span.namespace_.as_str() == label);
  FUZZ_CHECK(copy.position >= span.start_index &&
             copy.position - span.start_index < span.entry_count);
  FUZZ_CHECK(copy.entry == record_at(reader, input, copy.position));
  const ZevEntry& entry = copy.entry;
  FUZZ_CHECK(entry.file_id == id && metadata->file_id == id && metadata->size == entry.size);
  FUZZ_CHECK(metadata->is_fallback == ((entry.flags & ZevEntry::kFlagFallback) != 0));
  FUZZ_CHECK(reader.has_namespace(label));
  if (std::any_of(read.begin(), read.end(), [&](const ZevEntry& seen) { return seen == entry; })) {
    return;
  }
  read.push_back(entry);

  const bool in_file =
      entry.offset <= input.size() && input.size() - entry.offset >= entry.comp_size;
  const bool compressed = (entry.flags & ZevEntry::kFlagCompressed) != 0;
  if (compressed && in_file && entry.size > kMaxDecompressedSize) return;
  auto dataOrErr = reader.get_file_by_key(key);
  if (dataOrErr) {
    FUZZ_CHECK(in_file);
    if (compressed) {
      FUZZ_CHECK(dataOrErr->size() == entry.size);
    } else {
      FUZZ_CHECK(dataOrErr->size() == entry.comp_size);
      FUZZ_CHECK(std::equal(dataOrErr->begin(), dataOrErr->end(),
                            input.begin() + static_cast<std::ptrdiff_t>(entry.offset)));
    }
    return;
  }
  const DatError& error = dataOrErr.error();
  // Reads from memory cannot fail inside the file, and stored bytes are
  // returned as they are: an uncompressed entry inside the file always reads.
  FUZZ_CHECK(!in_file || compressed);
  if (!in_file) {
    const std::string range = "offset " + std::to_string(entry.offset) + " + comp_size " +
                              std::to_string(entry.comp_size);
    const bool wraps = entry.offset > UINT64_MAX - entry.comp_size;
    const auto* corruption = error.get_if<DatError::Corruption>();
    FUZZ_CHECK(corruption != nullptr &&
               corruption->message ==
                   (wraps ? "Entry offset overflow for " + hex_id(id) + ": " + range
                          : "Entry range out of bounds for " + hex_id(id) + ": " + range +
                                " > file_len " + std::to_string(input.size())));
    return;
  }
  if (const auto* failed = error.get_if<DatError::DecompressionFailed>()) {
    FUZZ_CHECK(failed->file_id == id);
    return;
  }
  const auto* corruption = error.get_if<DatError::Corruption>();
  FUZZ_CHECK(corruption != nullptr &&
             starts_with(corruption->message, "Decompressed size mismatch for " + hex_id(id) +
                                                  ": expected " + std::to_string(entry.size) +
                                                  ", got "));
}

// A short span whose ids strictly ascend: the search must be exact.
void check_sorted_span(const ZevReader& reader, Input input, ReadRecords& read,
                       const brindlecot_dat::archive::NamespaceSpan& span) {
  std::string label(span.namespace_.as_str());
  std::vector<ZevEntry> records;
  for (std::uint32_t i = 0; i < std::min(span.entry_count, kMaxCheckedSpan); ++i) {
    records.push_back(record_at(reader, input, span.start_index + i));
  }
  const bool whole = span.entry_count <= kMaxCheckedSpan;
  const bool ascending =
      std::adjacent_find(records.begin(), records.end(), [](const ZevEntry& a, const ZevEntry& b) {
        return a.file_id >= b.file_id;
      }) == records.end();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint32_t id = records[i].file_id;
    const bool exact = whole && ascending;
    check_key(
        reader, input, read, label, id,
        exact ? std::optional(span.start_index + static_cast<std::uint32_t>(i)) : std::nullopt,
        false);
    // An id missing from an ascending span is not found.
    if (exact && id != UINT32_MAX &&
        (i + 1 == records.size() || records[i + 1].file_id != id + 1)) {
      check_key(reader, input, read, label, id + 1, std::nullopt, true);
    }
  }
  if (whole && ascending && !records.empty() && records.front().file_id != 0) {
    check_key(reader, input, read, label, records.front().file_id - 1, std::nullopt, true);
  }
}

void check_lookups(const std::shared_ptr<const ZevReader>& reader, Input input) {
  const auto& spans = reader->namespaces();
  std::set<std::string, std::less<>> labels;
  for (const auto& span : spans) labels.emplace(span.namespace_.as_str());

  ReadRecords read;
  for (std::size_t i = 0; i < std::min(spans.size(), kMaxCheckedSpans); ++i) {
    check_sorted_span(*reader, input, read, spans[i]);
  }

  // Labels that may or may not be there, and some that can never be.
  std::vector<std::string> probes = {"eor/portal",
                                     "eor",
                                     "eor/portal/",
                                     "EOR/PORTAL",
                                     "",
                                     std::string(33, 'x'),
                                     std::string("eor\0portal", 10)};
  for (const auto& span : spans) {
    const std::string_view label = span.namespace_.as_str();
    probes.emplace_back(label.substr(0, label.size() - 1));
    probes.emplace_back(std::string(label) + "/");
    if (probes.size() > 64) break;
  }
  const std::size_t tail = std::min<std::size_t>(input.size(), 12);
  probes.emplace_back(brindlecot_fuzz::as_text(input.last(tail)));

  std::vector<std::uint32_t> ids = {0x0E000007, 0, UINT32_MAX};
  if (input.size() >= 4) ids.push_back(load_le<std::uint32_t>(input, input.size() - 4));

  for (const auto& label : probes) {
    const bool valid = ResourceNamespace::new_(label).has_value();
    FUZZ_CHECK(reader->has_namespace(label) == (valid && labels.count(label) != 0));
    for (const std::uint32_t id : ids) {
      check_key(*reader, input, read, label, id, std::nullopt, !reader->has_namespace(label));
    }
  }

  // The resolver over this archive, twice, answers as the archive does.
  const LayeredResourceResolver resolver({reader, reader});
  const ResourceKey key{"eor/portal", 0x0E000007};
  const auto metadata = reader->get_metadata_by_key(key);
  FUZZ_CHECK(resolver.get_metadata_by_key(key) == metadata);
  if (metadata && metadata->size > kMaxDecompressedSize) return;
  const auto direct = reader->get_file_by_key(key);
  const auto resolved = resolver.get_file_by_key(key);
  FUZZ_CHECK(direct.has_value() == resolved.has_value());
  if (direct) {
    FUZZ_CHECK(*direct == *resolved);
  } else {
    FUZZ_CHECK(direct.error().message() == resolved.error().message());
  }
}

void check_entry_walk(const ZevReader& reader, Input input) {
  const auto& spans = reader.namespaces();
  std::uint32_t expected = 0;
  for (const auto& itemOrErr : reader.entries()) {
    FUZZ_CHECK(itemOrErr.has_value());
    FUZZ_CHECK(itemOrErr->position == expected);
    FUZZ_CHECK(itemOrErr->source == 0);
    FUZZ_CHECK(itemOrErr->entry == record_at(reader, input, expected));
    FUZZ_CHECK(itemOrErr->namespace_index < spans.size());
    const auto span = spans[itemOrErr->namespace_index];
    FUZZ_CHECK(expected >= span.start_index && expected - span.start_index < span.entry_count);
    ++expected;
  }
  FUZZ_CHECK(expected == reader.header().entry_count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input(data, size);
  auto readerOrErr = ZevReader::from_source(std::make_unique<brindlecot_fuzz::InputFile>(input));
  if (!readerOrErr) {
    check_open_failure(readerOrErr.error(), input);
    return 0;
  }
  const std::shared_ptr<const ZevReader> reader = std::move(*readerOrErr);
  check_structure(*reader, input);
  check_lookups(reader, input);
  check_entry_walk(*reader, input);
  return 0;
}
