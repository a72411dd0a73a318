// SPDX-License-Identifier: MIT
// Writes the archive that the installed-package test reads:
//
//   make_install_fixture OUT.zev
//
// eor/portal 0x0E000007  a chat pose table (wave -> Wave, bow -> Bow; the
//                        poses Wave and Bow), zstd-compressed
// eor/portal 0x0E000100  the text "hello from an installed brindlecot"
#include <cstdio>
#include <exception>

#include "archive_builder.hpp"
#include "chat_pose_table_builder.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: make_install_fixture OUT.zev\n", stderr);
    return 2;
  }
  try {
    using namespace brindlecot_fixtures;
    const Bytes table = ChatPoseTableBuilder()
                            .pose("wave", "Wave")
                            .pose("bow", "Bow")
                            .emote("Wave", "You wave.", "waves.")
                            .emote("Bow", "You bow.", "bows.")
                            .build();
    const ArchiveImage image = make_archive({
        {"eor/portal", 0x0E000007, table, true, false},
        {"eor/portal", 0x0E000100, to_bytes("hello from an installed brindlecot"), false, false},
    });
    write_file(argv[1], image.bytes());
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "make_install_fixture: %s\n", e.what());
    return 1;
  }
  return 0;
}
