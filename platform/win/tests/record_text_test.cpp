/*
 * Drains queues of directory changes into read buffers and checks the outcome, the records and
 * what stays queued. Fill decodes each packed buffer back into short texts that the table can
 * state directly. A row's reads share one queue, so what one read leaves behind is the input of
 * the next.
 */
#include "record_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pexa::win::dirchange {
namespace {

struct Filling {
  Filled filled;
  std::vector<std::string> records;  // "<action> <name>"
  std::size_t left;                  // changes still queued
};

// Changes that FillRecords delivers or drops leave the caller's queue, so the size taken at the
// end shows what is still waiting.
Filling Fill(std::deque<Change>& changes, std::uint32_t filter, std::uint32_t size) {
  std::vector<std::byte> buffer(size);
  std::uint32_t bytes = 0;
  Filling f{FillRecords(changes, filter, buffer.data(), size, bytes), {}, 0};
  for (std::uint32_t off = 0; off < bytes;) {
    // A record starts with three 32-bit numbers: the distance to the next record, the action, and
    // the name's length in bytes. The UTF-16 name follows at byte 12, hence the division by 2.
    std::uint32_t head[3];
    std::memcpy(head, buffer.data() + off, sizeof head);
    std::u16string name(head[2] / 2, u'\0');
    std::memcpy(name.data(), buffer.data() + off + 12, head[2]);
    f.records.push_back(std::to_string(head[1]) + " " + RecordTextToName(name));
    // A distance of 0 marks the last record.
    if (head[0] == 0) break;
    EXPECT_EQ(head[0] % 4, 0u);
    off += head[0];
  }
  f.left = changes.size();
  return f;
}

constexpr std::uint32_t kAll = 0x11F;

// Each row fills reads one after another from one queue.
TEST(RecordTextTest, ReadsFilledFromTheQueue) {
  const Change held{kActionHeld, true, "h", 7};
  const Change overflow{0, false, {}};
  // In the fitting row, "aaaa" takes 12 + 4 * 2 = 20 bytes and fills the 20-byte buffer exactly.
  // Forty x's need 12 + 80 = 92 bytes, which no 32-byte read could ever deliver.
  const struct {
    const char* name;
    std::deque<Change> queue;
    std::uint32_t filter;
    std::uint32_t size;
    std::vector<Filling> reads;
  } rows[] = {
      {"records in order, each 4-byte aligned",
       {{1, false, "a.txt"}, {3, false, "b"}, {2, true, "dir"}},
       kAll,
       4096,
       {{Filled::kRecords, {"1 a.txt", "3 b", "2 dir"}, 0}}},
      {"nothing behind a held move-out",
       {{1, false, "a"}, held, {1, false, "b"}},
       kAll,
       4096,
       {{Filled::kRecords, {"1 a"}, 2}, {Filled::kNothing, {}, 2}}},
      {"the records before an overflow first, then the overflow alone",
       {{1, false, "a"}, overflow, {1, false, "b"}},
       kAll,
       4096,
       {{Filled::kRecords, {"1 a"}, 2},
        {Filled::kOverflow, {}, 1},
        {Filled::kRecords, {"1 b"}, 0}}},
      {"changes the filter drops are taken out on the way",
       {{1, true, "dir"}, {3, false, "m"}, {1, false, "f"}},
       0x1,
       4096,
       {{Filled::kRecords, {"1 f"}, 0}}},
      {"what does not fit waits for the next read",
       {{1, false, "aaaa"}, {1, false, "bbbb"}},
       kAll,
       20,
       {{Filled::kRecords, {"1 aaaa"}, 1}, {Filled::kRecords, {"1 bbbb"}, 0}}},
      {"a record larger than the whole buffer is lost as by an overflow",
       {{1, false, std::string(40, 'x')}, {1, false, "y"}},
       kAll,
       32,
       {{Filled::kOverflow, {}, 1}, {Filled::kRecords, {"1 y"}, 0}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row is const and Fill consumes its queue, so the reads work on a copy.
    std::deque<Change> queue = row.queue;
    for (const Filling& want : row.reads) {
      const Filling got = Fill(queue, row.filter, row.size);
      EXPECT_EQ(got.filled, want.filled);
      EXPECT_EQ(got.records, want.records);
      EXPECT_EQ(got.left, want.left);
    }
  }
}

}  // namespace
}  // namespace pexa::win::dirchange
