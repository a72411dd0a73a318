// SPDX-License-Identifier: MIT
// Reads one entry of a ZEV archive with brindlecot::dat (its size, and its
// text when it is printable ASCII), then, given a token, resolves it in the
// soul-emote catalog of the same archive with brindlecot::content.
//
//   read_entry ARCHIVE NAMESPACE FILE_ID [TOKEN]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <brindlecot_content/repository.hpp>
#include <brindlecot_dat/archive.hpp>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: read_entry ARCHIVE NAMESPACE FILE_ID [TOKEN]\n", stderr);
    return 2;
  }
  const auto file_id = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0));

  auto readerOrErr = brindlecot_dat::archive::ZevReader::open(argv[1]);
  if (!readerOrErr) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], readerOrErr.error().message().c_str());
    return 1;
  }
  auto bytesOrErr = (*readerOrErr)->get_file_by_key({argv[2], file_id});
  if (!bytesOrErr) {
    std::fprintf(stderr, "cannot read the entry: %s\n", bytesOrErr.error().message().c_str());
    return 1;
  }
  std::printf("entry: %zu bytes\n", bytesOrErr->size());
  const std::string text(bytesOrErr->begin(), bytesOrErr->end());
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; })) {
    std::printf("text: %s\n", text.c_str());
  }

  if (argc > 4) {
    auto repoOrErr = brindlecot_content::repository::ContentRepository::from_zev_path(argv[1]);
    if (!repoOrErr) {
      std::fprintf(stderr, "cannot mount %s: %s\n", argv[1], repoOrErr.error().message().c_str());
      return 1;
    }
    auto catalogOrErr = repoOrErr->read_soul_emote_catalog();
    if (!catalogOrErr) {
      std::fprintf(stderr, "cannot read the catalog: %s\n", catalogOrErr.error().message().c_str());
      return 1;
    }
    const auto resolution = catalogOrErr->resolve(argv[4]);
    if (!resolution) {
      std::fprintf(stderr, "unknown token %s\n", argv[4]);
      return 1;
    }
    std::printf("%zu tokens; %s => %s => %s\n", catalogOrErr->tokens().size(),
                resolution->token.c_str(), resolution->pose.c_str(),
                resolution->other_emote.value_or("<missing>").c_str());
  }
  return 0;
}
