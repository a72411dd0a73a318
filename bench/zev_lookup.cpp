// SPDX-License-Identifier: MIT
// Opens one archive and reads file ids from one namespace the way the tool
// reads its table (the resolver finds the serving source, then reads what
// that lookup found), so that a system-call trace shows what opening and
// each lookup cost:
//
//   zev_lookup ARCHIVE NAMESPACE FILE_ID...
//
// Between the steps it writes marker lines straight to standard output with
// write(2), which the trace shows in order with the archive's calls:
// "@opened", then per id "@lookup ID" and "@found ID" or "@absent ID", then
// "@done" just before the reader (and with it the file) is released.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/lib.hpp"

namespace {

void marker(const std::string& text) {
  const std::string line = text + "\n";
  // One unbuffered write per marker keeps markers and file calls in order.
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) std::perror("write");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    (void)std::fputs("usage: zev_lookup ARCHIVE NAMESPACE FILE_ID...\n", stderr);
    return 2;
  }
  const std::string_view label = argv[2];
  {
    auto readerOrErr = brindlecot_dat::archive::ZevReader::open(argv[1]);
    if (!readerOrErr) {
      (void)std::fprintf(stderr, "zev_lookup: %s\n", readerOrErr.error().message().c_str());
      return 1;
    }
    const brindlecot_dat::LayeredResourceResolver resolver({std::move(*readerOrErr)});
    marker("@opened");
    for (int i = 3; i < argc; ++i) {
      const auto id = static_cast<std::uint32_t>(std::stoul(argv[i], nullptr, 0));
      marker(fmt::format("@lookup {}", id));
      const brindlecot_dat::ResourceKey key{label, id};
      const auto served = resolver.find_serving_source(key);
      const bool found = served && resolver.read_served(key, *served).has_value();
      marker(fmt::format("{} {}", found ? "@found" : "@absent", id));
    }
    marker("@done");
  }
  return 0;
}
