// SPDX-License-Identifier: MIT
// The one way the long commands spread their work over cores: items taken
// one at a time from a producer, worked on by a pool of threads, and
// handed back on the calling thread in the order they were taken, so that
// what a command reports never depends on timing.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "system.hpp"

namespace brindlecot_tools {

// The threads a command uses: the number asked for (-j N), else one per
// usable core.
[[nodiscard]] inline std::size_t thread_count(std::optional<std::size_t> asked) noexcept {
  return asked && *asked > 0 ? *asked : usable_cores();
}

// How often the calling thread wakes while it waits, so that a progress
// line keeps moving.
inline constexpr std::chrono::milliseconds kPoolTick{200};

// Runs the work of every item `next()` gives on `threads` threads and hands
// each item with its result to `consume` on the calling thread, in the
// order `next` gave them.
//
// - `next()` gives an optional item, none at the end. It is called under
//   the pool's lock, one call at a time, on any of the threads: it may keep
//   state of its own without a lock of its own.
// - `work(item, state)` gives the item's result; `state` is the thread's,
//   made once by `make_state()` (a decompression context, read memory),
//   and used again for every item the thread takes.
// - `consume(item, result)` returns false to stop: items not yet taken are
//   not, those in flight are finished and dropped.
// - `tick()` is called on the calling thread at least every kPoolTick
//   while it waits.
//
// At most `window` items are taken and not yet consumed, which bounds the
// memory in flight. With one thread, or when no thread can be made, the
// calling thread does everything itself; a thread that cannot be made
// leaves the work to those that were. A std::bad_alloc from `next` or
// `work` stops the run and is thrown again on the calling thread, once
// every thread has stopped.
template <class Item, class Result, class MakeState, class Next, class Work, class Consume,
          class Tick>
void run_in_order(std::size_t threads, std::size_t window, MakeState make_state, Next next,
                  Work work, Consume consume, Tick tick) {
  window = std::max<std::size_t>(window, 1);
  const auto alone = [&] {
    auto state = make_state();
    for (;;) {
      std::optional<Item> item = next();
      if (!item) return;
      Result result = work(*item, state);
      if (!consume(std::move(*item), std::move(result))) return;
      tick();
    }
  };
  if (threads <= 1) {
    alone();
    return;
  }

  struct Slot {
    std::optional<std::size_t> seq;
    std::optional<Item> item;
    std::optional<Result> result;
  };
  std::vector<Slot> slots(window);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t taken = 0;     // items given by next()
  std::size_t consumed = 0;  // items handed to consume
  bool exhausted = false;    // next() gave none
  bool stop = false;
  bool out_of_memory = false;

  const auto worker = [&] {
    try {
      auto state = make_state();
      for (;;) {
        std::size_t seq = 0;
        std::optional<Item> item;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return stop || exhausted || taken < consumed + window; });
          if (stop || exhausted) return;
          item = next();
          if (!item) {
            exhausted = true;
            changed.notify_all();
            return;
          }
          seq = taken++;
        }
        Result result = work(*item, state);
        {
          const std::lock_guard lock(mutex);
          Slot& slot = slots[seq % window];
          slot.item = std::move(item);
          slot.result.emplace(std::move(result));
          slot.seq = seq;
        }
        changed.notify_all();
      }
    } catch (const std::bad_alloc&) {
      const std::lock_guard lock(mutex);
      out_of_memory = true;
      stop = true;
      changed.notify_all();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      // No room for another thread (address space, a process limit).
      break;
    }
  }
  if (pool.empty()) {
    alone();
    return;
  }
  const auto join = [&] {
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (auto& t : pool) t.join();
  };
  try {
    for (std::size_t seq = 0;; ++seq) {
      std::optional<Item> item;
      std::optional<Result> result;
      {
        std::unique_lock lock(mutex);
        Slot& slot = slots[seq % window];
        for (;;) {
          if (slot.seq == seq || out_of_memory || (exhausted && seq >= taken)) break;
          if (changed.wait_for(lock, kPoolTick) == std::cv_status::timeout) {
            lock.unlock();
            tick();
            lock.lock();
          }
        }
        if (out_of_memory) break;
        if (slot.seq != seq) break;  // every item consumed
        item = std::move(slot.item);
        result = std::move(slot.result);
        slot = Slot{};
        consumed = seq + 1;
      }
      changed.notify_all();
      if (!consume(std::move(*item), std::move(*result))) break;
      tick();
    }
  } catch (...) {
    join();
    throw;
  }
  join();
  if (out_of_memory) throw std::bad_alloc();
}

}  // namespace brindlecot_tools
