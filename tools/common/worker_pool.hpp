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
// memory in flight. The calling thread is one of the `threads`: it works on
// items while the one it hands on next is not ready. With one thread, or
// when no other can be made, it does everything itself; a thread that
// cannot be made leaves the work to those that were. A std::bad_alloc from `next` or
// `work` stops the run and is thrown again on the calling thread, once
// every thread has stopped.
template <class Item, class Result, class MakeState, class Next, class Work, class Consume,
          class Tick>
void run_in_order(std::size_t threads, std::size_t window, MakeState make_state, Next next,
                  Work work, Consume consume, Tick tick) {
  window = std::max<std::size_t>(window, 1);
  using State = decltype(make_state());
  const auto alone = [&] {
    State state = make_state();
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
  // Workers wait on `room` for an item to take, the calling thread on
  // `ready` for the result it hands on next; each is woken only when one
  // waits, which keeps the handshake per item to a few instructions.
  std::condition_variable room;
  std::condition_variable ready;
  std::size_t workers_waiting = 0;
  bool caller_waiting = false;
  std::size_t taken = 0;     // items given by next()
  std::size_t consumed = 0;  // items handed to consume
  bool exhausted = false;    // next() gave none
  bool stop = false;
  bool out_of_memory = false;

  // Under the lock: the next item and its number, or none when there is no
  // room or no item left.
  const auto take = [&]() -> std::optional<std::pair<std::size_t, Item>> {
    if (stop || exhausted || taken >= consumed + window) return std::nullopt;
    std::optional<Item> item = next();
    if (!item) {
      exhausted = true;
      room.notify_all();
      if (caller_waiting) ready.notify_one();
      return std::nullopt;
    }
    return std::pair<std::size_t, Item>(taken++, std::move(*item));
  };
  // Under the lock: a result in its slot.
  const auto store = [&](std::size_t seq, Item&& item, Result&& result) {
    Slot& slot = slots[seq % window];
    slot.item.emplace(std::move(item));
    slot.result.emplace(std::move(result));
    slot.seq = seq;
    if (caller_waiting && seq == consumed) ready.notify_one();
  };
  const auto fail = [&] {
    const std::lock_guard lock(mutex);
    out_of_memory = true;
    stop = true;
    room.notify_all();
    ready.notify_one();
  };

  const auto worker = [&] {
    try {
      State state = make_state();
      std::unique_lock lock(mutex);
      for (;;) {
        auto taken_item = take();
        if (!taken_item) {
          if (stop || exhausted) return;
          ++workers_waiting;
          room.wait(lock);
          --workers_waiting;
          continue;
        }
        lock.unlock();
        Result result = work(taken_item->second, state);
        lock.lock();
        store(taken_item->first, std::move(taken_item->second), std::move(result));
      }
    } catch (const std::bad_alloc&) {
      fail();
    }
  };

  // The calling thread works too: threads - 1 more make `threads` in all.
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 0; t + 1 < threads; ++t) {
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
    room.notify_all();
    for (auto& t : pool) t.join();
  };
  try {
    std::optional<State> own;
    std::unique_lock lock(mutex);
    for (std::size_t seq = 0;;) {
      Slot& slot = slots[seq % window];
      if (out_of_memory) break;
      if (slot.seq == seq) {
        std::optional<Item> item = std::move(slot.item);
        std::optional<Result> result = std::move(slot.result);
        slot = Slot{};
        consumed = ++seq;
        if (workers_waiting > 0) room.notify_one();
        lock.unlock();
        const bool go_on = consume(std::move(*item), std::move(*result));
        tick();
        lock.lock();
        if (!go_on) break;
        continue;
      }
      if (exhausted && seq >= taken) break;  // every item consumed
      // While the next result is not ready, this thread takes an item of
      // its own rather than wait.
      if (auto taken_item = take()) {
        lock.unlock();
        if (!own) own.emplace(make_state());
        Result result = work(taken_item->second, *own);
        lock.lock();
        store(taken_item->first, std::move(taken_item->second), std::move(result));
        continue;
      }
      if (exhausted && seq >= taken) break;
      caller_waiting = true;
      const bool timed_out = ready.wait_for(lock, kPoolTick) == std::cv_status::timeout;
      caller_waiting = false;
      if (timed_out) {
        lock.unlock();
        tick();
        lock.lock();
      }
    }
  } catch (...) {
    join();
    throw;
  }
  join();
  if (out_of_memory) throw std::bad_alloc();
}

}  // namespace brindlecot_tools
