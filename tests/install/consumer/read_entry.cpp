// SPDX-License-Identifier: MIT
// Says which brindlecot version it was built against, reads one entry of a
// ZEV archive with brindlecot::dat (its size, and its text when it is
// printable ASCII), then, given a token, resolves it in the soul-emote
// catalog of the same archive with brindlecot::content.
//
//   read_entry ARCHIVE NAMESPACE FILE_ID [TOKEN]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <brindlecot/version.hpp>
#include <brindlecot_content/repository.hpp>
#include <brindlecot_dat/archive.hpp>

// The version as a consumer tests it: in the preprocessor, the least it
// needs (as find_package asks for 0.1); in C++, the string form, which in a
// CMake build is also the version of the package that find_package found.
#if BRINDLECOT_VERSION_MAJOR == 0 && BRINDLECOT_VERSION_MINOR < 1
#error "needs brindlecot 0.1 or later"
#endif
static_assert(brindlecot::kVersion == BRINDLECOT_VERSION_STRING);
#ifdef BRINDLECOT_PACKAGE_VERSION
static_assert(brindlecot::kVersion == BRINDLECOT_PACKAGE_VERSION);
#endif

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: read_entry ARCHIVE NAMESPACE FILE_ID [TOKEN]\n", stderr);
    return 2;
  }
  std::printf("brindlecot %d.%d.%d (%s)\n", BRINDLECOT_VERSION_MAJOR, BRINDLECOT_VERSION_MINOR,
              BRINDLECOT_VERSION_PATCH, BRINDLECOT_VERSION_STRING);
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
