// SPDX-License-Identifier: MIT
// One run of the tool: open the content, read the catalog, print it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "brindlecot_content/error.hpp"
#include "brindlecot_content/soul_emote.hpp"
#include "buffered_output.hpp"
#include "cli.hpp"
#include "terminal_text.hpp"

namespace emote_inspector {

using brindlecot_tools::TextForm;

using brindlecot_tools::BufferedOutput;

// The count line, at most `limit` rows in key order, and the truncation line.
void write_listing(const brindlecot_content::soul_emote::SoulEmoteCatalog& catalog,
                   std::uint64_t limit, BufferedOutput& out);
// The four lines of one token (or its JSON object), or the unknown-token
// error.
brindlecot_content::Result<void> write_resolution(
    const brindlecot_content::soul_emote::SoulEmoteCatalog& catalog, std::string_view token,
    BufferedOutput& out, bool json = false);

// Opens the content at cli.path, reads the catalog and prints what was asked.
brindlecot_content::Result<void> run(const Cli& cli, BufferedOutput& out);

// The whole process: logging, parsing, the run and the exit report. Returns
// the exit status.
int run_main(int argc, char** argv);

}  // namespace emote_inspector
