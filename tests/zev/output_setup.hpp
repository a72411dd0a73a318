// SPDX-License-Identifier: MIT
// What the tests of the files brindlecot-zev writes share: an archive to
// read and a folder to write in, and the form of the messages.
#pragma once

#include <filesystem>
#include <string>

#include "archive_builder.hpp"

namespace brindlecot_zev_tests {

using namespace brindlecot_fixtures;

inline const std::string kBig(100000, 'b');

// One archive with a small and a large entry, and an empty folder for output.
struct OutputSetup {
  TempDir dir;
  std::string archive = (dir.path() / "x.zev").string();
  std::filesystem::path out = dir.path() / "out";
  OutputSetup() {
    dir.write("x.zev",
              make_archive({{"n", 1, to_bytes("one")}, {"n", 2, to_bytes(kBig), true}}).bytes());
    std::filesystem::create_directory(out);
  }
  std::string bytes_of_archive() const { return read_file(archive); }
};

inline std::string error_line(const std::filesystem::path& file, const std::string& reason) {
  return "brindlecot-zev: '" + file.string() + "': " + reason + "\n";
}

}  // namespace brindlecot_zev_tests
