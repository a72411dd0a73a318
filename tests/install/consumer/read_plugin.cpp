// SPDX-License-Identifier: MIT
// A plugin-shaped shared library that links brindlecot::content: the number
// of tokens in the catalog of an archive, or -1.
#include <brindlecot_content/repository.hpp>

extern "C" long brindlecot_plugin_token_count(const char* archive) {
  auto repoOrErr = brindlecot_content::repository::ContentRepository::from_zev_path(archive);
  if (!repoOrErr) return -1;
  auto catalogOrErr = repoOrErr->read_soul_emote_catalog();
  if (!catalogOrErr) return -1;
  return static_cast<long>(catalogOrErr->tokens().size());
}
