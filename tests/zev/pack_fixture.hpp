// SPDX-License-Identifier: MIT
// What the tests of `brindlecot-zev pack` share: a folder as extract writes
// it, and the forms of pack's messages.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/archive.hpp"

namespace brindlecot_pack_tests {

namespace fs = std::filesystem;
using brindlecot_dat::archive::ZevReader;
using namespace brindlecot_fixtures;

inline void put(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  write_file(path, bytes);
}

inline Bytes read_bytes(const fs::path& path) { return to_bytes(read_file(path)); }

inline std::vector<std::string> labels_of(const fs::path& archive) {
  auto reader = ZevReader::open(archive);
  EXPECT_TRUE(reader) << reader.error().message();
  std::vector<std::string> labels;
  if (!reader) return labels;
  for (std::size_t i = 0; i < (*reader)->namespaces().size(); ++i) {
    labels.emplace_back((*reader)->namespaces().label(i));
  }
  return labels;
}

inline std::string message(const fs::path& subject, std::string_view reason) {
  return fmt::format("brindlecot-zev: '{}': {}\n", subject.string(), reason);
}

// A folder as extract writes it: labels with a folder separator, with
// bytes the layout escapes, non-ASCII; a lower-case name with an extension;
// an empty folder for an empty namespace.
struct Folder {
  TempDir tmp;
  fs::path dir = tmp.path() / "in";
  Bytes table = to_bytes(std::string(3000, 't'));
  Bytes noise = [] {
    Bytes b(5000);
    std::mt19937 random(5);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same bytes every run
    for (auto& byte : b) byte = static_cast<std::uint8_t>(random());
    return b;
  }();
  Folder() {
    put(dir / "eor/portal/0x0E000007", table);
    put(dir / "eor/portal/0x0e000008.bin", noise);
    put(dir / "%2E%2E/0x00000001", to_bytes("dot dot"));
    put(dir / utf8_path("ñandú/0xFFFFFFFF.txt"), {});
    fs::create_directories(dir / "empty");
  }
};

}  // namespace brindlecot_pack_tests
