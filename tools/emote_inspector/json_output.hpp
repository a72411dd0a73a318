// SPDX-License-Identifier: MIT
// The listing and the resolution as JSON, for scripts:
//
//   {"tokens":N,"poses":M,"rows":[
//   {"token":"...","pose":"...","my_emote":"...","other_emote":"..."},
//   ...
//   ],"truncated":K}
//
//   {"token":"...","pose":"...","my_emote":"...","other_emote":"..."}
//
// One document, each row on a line of its own (so a row can be picked out
// without a JSON parser), keys in this order. An emote text the catalog
// lacks is null. Every character that could act on a terminal is written as
// a \uXXXX escape, so the document is safe to show and reads back the same.
#pragma once

#include <cstdint>

#include "brindlecot_content/soul_emote.hpp"
#include "run.hpp"

namespace emote_inspector {

// The same rows as write_listing, at most `limit` of them, written row by
// row; `truncated` counts the rows left out.
void write_json_listing(const brindlecot_content::soul_emote::SoulEmoteCatalog& catalog,
                        std::uint64_t limit, BufferedOutput& out);

void write_json_resolution(const brindlecot_content::soul_emote::SoulEmoteResolution& resolution,
                           BufferedOutput& out);

}  // namespace emote_inspector
