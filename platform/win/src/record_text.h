#pragma once

// The records a read hands out, shaped like FILE_NOTIFY_INFORMATION, made
// from a change handle's queue.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "change_queue.h"

namespace pexa::win::dirchange {

enum class Filled {
  kNothing,   // nothing the read keeps is queued yet (or a held move-out is first)
  kRecords,   // records are in the buffer
  kOverflow,  // the read completes with 0 bytes: an overflow, or a record larger than the buffer
};

// Moves the changes at the front of `changes` that fit into `buffer` (of
// `size` bytes) as records; changes that `filter` drops are taken out on the
// way. Nothing behind a held move-out is taken, and an overflow marker is
// taken alone, after the records before it. `bytes`: the records' size.
Filled FillRecords(std::deque<Change>& changes, std::uint32_t filter, std::byte* buffer,
                   std::uint32_t size, std::uint32_t& bytes);

}  // namespace pexa::win::dirchange
