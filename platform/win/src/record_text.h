#pragma once

// The records a read hands out, shaped like FILE_NOTIFY_INFORMATION, made
// from a change handle's queue.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "change_queue.h"

namespace pexa::win::dirchange {

// The read a handle has pending: records go into `buffer` (of `size`
// bytes), keeping what `filter` asks for, and `done` is called once.
struct PendingRead {
  DirectoryChangeHandle::Completion done;
  std::byte* buffer = nullptr;
  std::uint32_t size = 0;
  std::uint32_t filter = 0;  // 0 until the first read: everything is kept
  bool closed = false;       // the handle is closed: no read is taken
};

// Moves the changes at the front of `changes` that fit into `buffer` (of
// `size` bytes) as records; changes that `filter` drops are taken out on the
// way. Nothing behind a held move-out is taken, and an overflow marker is
// taken alone, after the records before it. `bytes`: the records' size.
Filled FillRecords(std::deque<Change>& changes, std::uint32_t filter, std::byte* buffer,
                   std::uint32_t size, std::uint32_t& bytes);

}  // namespace pexa::win::dirchange
