// SPDX-License-Identifier: MIT
// Shared helpers of the dat library, each concern in a header of its own:
// include the one you use; this header gathers them all.
#pragma once

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/byte_cursor.hpp"
#include "brindlecot_dat/client_text.hpp"
#include "brindlecot_dat/file.hpp"
#include "brindlecot_dat/little_endian.hpp"
#include "brindlecot_dat/memory.hpp"
#include "brindlecot_dat/path_display.hpp"
#include "brindlecot_dat/position_iterator.hpp"
#include "brindlecot_dat/safe_output.hpp"
#include "brindlecot_dat/utf8.hpp"
