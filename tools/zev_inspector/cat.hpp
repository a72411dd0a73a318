// SPDX-License-Identifier: MIT
// `cat` on archives already mounted: run_cat mounts PATH and hands its
// sources here, and a test hands archives whose every read it records.
#pragma once

#include <optional>

#include "brindlecot_content/repository.hpp"
#include "brindlecot_dat/lib.hpp"
#include "command.hpp"

namespace zev_inspector {

// The copy of `key` that `resolver` serves, found as the catalog finds its
// table; none, after the message, when no archive holds it.
[[nodiscard]] std::optional<brindlecot_dat::ResourceCopy> find_served(
    const Invocation& c, const brindlecot_dat::LayeredResourceResolver& resolver, const Key& key);

// The bytes of that copy, read where the lookup found it; none, after the
// message naming its archive and the key.
[[nodiscard]] std::optional<brindlecot_dat::utils::ByteBuffer> read_served(
    const Invocation& c, const brindlecot_content::repository::SourceList& sources,
    const brindlecot_dat::LayeredResourceResolver& resolver, const Key& key,
    const brindlecot_dat::ResourceCopy& served);

// Writes the bytes of the copy of KEY that `sources` serve: one lookup in
// each archive asked, then the copy read where its lookup found it, so that
// no entry record is read twice. Returns the exit status.
[[nodiscard]] int cat_from(const Invocation& c,
                           const brindlecot_content::repository::SourceList& sources);

}  // namespace zev_inspector
