// SPDX-License-Identifier: MIT
// Allocations whose size a file decides: a failure to get the memory is the
// system's out-of-memory I/O error, never an exception and never a claim
// that the data is corrupt.
#include <cerrno>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/memory.hpp"
#include "platform.hpp"

namespace {

using brindlecot_dat::utils::try_allocate;

const std::string kNoMemory = brindlecot_fixtures::out_of_memory_error();

TEST(TryAllocate, PassesValuesAndTurnsBadAllocIntoOutOfMemory) {
  const auto value = try_allocate([] { return 7; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);

  const auto failed = try_allocate([]() -> int { throw std::bad_alloc(); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().raw_os_error(), brindlecot_fixtures::out_of_memory_code());
  EXPECT_EQ(failed.error().message(), kNoMemory);
  // An impossible array length is the same failure.
  const auto too_long = try_allocate([]() -> int { throw std::bad_array_new_length(); });
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), kNoMemory);
}

}  // namespace
