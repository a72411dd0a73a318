// SPDX-License-Identifier: MIT
// Writes the archives the benchmark scripts measure:
//
//   make_bench_archive table OUT           the largest chat pose table, zstd-compressed
//   make_bench_archive span N OUT          one namespace of N entries, file ids 2, 4, ..., 2N
//   make_bench_archive namespaces N OUT    N namespaces of one entry each
//   make_bench_archive text N SIZE SEED OUT [FRAMES]
//                                          N zstd entries of SIZE bytes of text; with
//                                          FRAMES, each entry's frame also as FRAMES/SEED-ID.zst
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "bench_data.hpp"

namespace {

int usage() {
  (void)std::fputs(
      "usage: make_bench_archive table OUT\n"
      "       make_bench_archive span N OUT\n"
      "       make_bench_archive namespaces N OUT\n"
      "       make_bench_archive text N SIZE SEED OUT [FRAMES]\n",
      stderr);
  return 2;
}

std::uint32_t count_arg(const char* text) {
  const unsigned long value = std::stoul(text);
  if (value > 0xFFFFFFFFUL) throw std::out_of_range("count does not fit 32 bits");
  return static_cast<std::uint32_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string_view kind = argc > 1 ? argv[1] : "";
    if (kind == "table" && argc == 3) {
      const auto table = brindlecot_bench::largest_chat_pose_table();
      brindlecot_fixtures::write_file(argv[2], brindlecot_bench::table_archive(table).bytes());
    } else if (kind == "span" && argc == 4) {
      brindlecot_fixtures::write_file(argv[3],
                                      brindlecot_bench::span_archive(count_arg(argv[2])).bytes());
    } else if (kind == "namespaces" && argc == 4) {
      brindlecot_fixtures::write_file(
          argv[3], brindlecot_bench::many_namespaces_archive(count_arg(argv[2])).bytes());
    } else if (kind == "text" && (argc == 6 || argc == 7)) {
      const auto seed = std::stoull(argv[4]);
      const auto image =
          brindlecot_bench::text_archive(count_arg(argv[2]), count_arg(argv[3]), seed);
      brindlecot_fixtures::write_file(argv[5], image.bytes());
      // The same frames on their own, for zstd -t to test.
      if (argc == 7) {
        for (const auto& entry : image.entries) {
          const auto first = image.data.begin() + static_cast<std::ptrdiff_t>(entry.offset - 24);
          brindlecot_fixtures::write_file(
              std::string(argv[6]) + "/" + std::to_string(seed) + "-" +
                  std::to_string(entry.file_id) + ".zst",
              brindlecot_fixtures::Bytes(first, first + entry.comp_size));
        }
      }
    } else {
      return usage();
    }
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "make_bench_archive: %s\n", e.what());
    return 1;
  }
  return 0;
}
