// SPDX-License-Identifier: MIT
// `cat` on archives already mounted: run_cat mounts PATH and hands its
// sources here, and a test hands archives whose every read it records.
#pragma once

#include "brindlecot_content/repository.hpp"
#include "command.hpp"

namespace zev_inspector {

// Writes the bytes of the copy of KEY that `sources` serve: one lookup in
// each archive asked, then the copy read where its lookup found it, so that
// no entry record is read twice. Returns the exit status.
[[nodiscard]] int cat_from(const Invocation& c,
                           const brindlecot_content::repository::SourceList& sources);

}  // namespace zev_inspector
