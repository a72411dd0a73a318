// SPDX-License-Identifier: MIT
// The pool under every long command: results in the order the items were
// taken, whatever the threads' timing; no more in flight than the window;
// a stop, and running out of memory, end the run cleanly. And the progress
// line's text.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "progress.hpp"
#include "worker_pool.hpp"

namespace {

using brindlecot_tools::run_in_order;

struct PoolRun {
  std::vector<std::size_t> consumed;
  std::size_t states = 0;
  std::size_t most_in_flight = 0;
};

// Items 0..count-1, each worked into its square, a few of them slowly so
// that later ones finish first; consume stops after `stop_after` items.
PoolRun run(std::size_t threads, std::size_t window, std::size_t count,
            std::size_t stop_after = SIZE_MAX) {
  PoolRun r;
  std::atomic<std::size_t> states{0};
  std::size_t next = 0;
  // Counted in consume, read in next() on any thread.
  std::atomic<std::size_t> consumed{0};
  run_in_order<std::size_t, std::size_t>(
      threads, window,
      [&] {
        ++states;
        return 0;
      },
      [&]() -> std::optional<std::size_t> {
        if (next >= count) return std::nullopt;
        // Called under the pool's lock: no lock of its own needed. The
        // pool counts an item out of its window just before consume, so
        // this count can be one more than the window.
        r.most_in_flight = std::max(r.most_in_flight, next - consumed.load() + 1);
        return next++;
      },
      [](std::size_t i, int&) {
        if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        return i * i;
      },
      [&](std::size_t i, std::size_t square) {
        EXPECT_EQ(square, i * i);
        r.consumed.push_back(i);
        ++consumed;
        return r.consumed.size() < stop_after;
      },
      [] {});
  r.states = states.load();
  return r;
}

std::vector<std::size_t> upto(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(WorkerPool, ResultsComeInTheOrderTheItemsWereTaken) {
  for (const std::size_t threads : std::initializer_list<std::size_t>{1, 2, 8}) {
    for (const std::size_t window : std::initializer_list<std::size_t>{1, 3, 64}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, window " << window);
      const PoolRun r = run(threads, window, 500);
      EXPECT_EQ(r.consumed, upto(500));
      // One state per thread, made once.
      EXPECT_GE(r.states, 1U);
      EXPECT_LE(r.states, threads);
    }
  }
  EXPECT_EQ(run(4, 8, 0).consumed, std::vector<std::size_t>{});
}

TEST(WorkerPool, NoMoreInFlightThanTheWindow) {
  for (const std::size_t window : std::initializer_list<std::size_t>{1, 5, 16}) {
    SCOPED_TRACE(window);
    EXPECT_LE(run(4, window, 300).most_in_flight, window + 1);
  }
}

TEST(WorkerPool, AStopTakesNoMoreThanTheWindowBeyondIt) {
  for (const std::size_t threads : std::initializer_list<std::size_t>{1, 4}) {
    SCOPED_TRACE(threads);
    const PoolRun r = run(threads, 6, 1000, 10);
    EXPECT_EQ(r.consumed, upto(10));
    EXPECT_LE(r.most_in_flight, 6U + 1U);
  }
}

TEST(WorkerPool, RunningOutOfMemoryEndsTheRunOnTheCallingThread) {
  for (const std::size_t threads : std::initializer_list<std::size_t>{1, 3}) {
    SCOPED_TRACE(threads);
    std::size_t next = 0;
    std::vector<std::size_t> consumed;
    const auto go = [&] {
      run_in_order<std::size_t, std::size_t>(
          threads, 4, [] { return 0; },
          [&]() -> std::optional<std::size_t> {
            if (next >= 100) return std::nullopt;
            return next++;
          },
          [](std::size_t i, int&) -> std::size_t {
            if (i == 20) throw std::bad_alloc();
            return i;
          },
          [&](std::size_t i, std::size_t) {
            consumed.push_back(i);
            return true;
          },
          [] {});
    };
    EXPECT_THROW(go(), std::bad_alloc);
    // Nothing after the failed item is handed on.
    EXPECT_LE(consumed.size(), 20U);
    EXPECT_EQ(consumed, upto(consumed.size()));
  }
}

TEST(WorkerPool, ThreadsAsAskedElseTheUsableCores) {
  EXPECT_EQ(brindlecot_tools::thread_count(3), 3U);
  EXPECT_EQ(brindlecot_tools::thread_count(0), brindlecot_tools::usable_cores());
  EXPECT_EQ(brindlecot_tools::thread_count(std::nullopt), brindlecot_tools::usable_cores());
  EXPECT_GE(brindlecot_tools::usable_cores(), 1U);
}

TEST(WorkProgress, TheLineSaysWhatIsDoneAndWhatIsLeft) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    std::uint64_t entries_done, entries_total, bytes_done;
    std::optional<std::uint64_t> bytes_total;
    std::chrono::steady_clock::duration elapsed;
    std::string text;
  };
  const Case cases[] = {
      {0, 16000, 0, std::nullopt, seconds(1), "checking: 0/16000 entries, 0 B"},
      {4000, 16000, 256ULL << 20, std::nullopt, seconds(2),
       "checking: 4000/16000 entries, 256.0 MiB, 128.0 MiB/s, 6 s left"},
      {1, 2, 512, 1024ULL << 30, milliseconds(500),
       "checking: 1/2 entries, 512 B of 1.0 TiB, 1.0 KiB/s, 298261 h 37 min left"},
      {100, 100, 3 << 20, 3ULL << 20, seconds(90),
       "checking: 100/100 entries, 3.0 MiB of 3.0 MiB, 34.1 KiB/s, 0 s left"},
      {10, 40, 10, std::nullopt, seconds(61),
       "checking: 10/40 entries, 10 B, 0 B/s, 3 min 3 s left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(brindlecot_tools::progress_text("checking", c.entries_done, c.entries_total,
                                              c.bytes_done, c.bytes_total, c.elapsed),
              c.text);
  }
}

}  // namespace
