// SPDX-License-Identifier: MIT
// Writes the archives the benchmark scripts measure:
//
//   make_bench_archive table OUT           the largest chat pose table, zstd-compressed
//   make_bench_archive span N OUT          one namespace of N entries, file ids 2, 4, ..., 2N
//   make_bench_archive namespaces N OUT    N namespaces of one entry each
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
      "       make_bench_archive namespaces N OUT\n",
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
    } else {
      return usage();
    }
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "make_bench_archive: %s\n", e.what());
    return 1;
  }
  return 0;
}
