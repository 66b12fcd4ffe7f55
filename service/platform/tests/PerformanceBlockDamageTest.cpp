/*
 * Feeds damaged performance data blocks to the snapshot code and checks that it stops with an
 * expected error instead of following bad lengths, counts or offsets. The tests start from the
 * good block of TestBlock, overwrite 32-bit fields or cut off the end, and then query a snapshot
 * built directly on the result; the listing test goes through the fake source instead. Those
 * snapshots take their names from reader_, so the fixture makes it load the table from the good
 * source first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>

#include "service/platform/ListPerformanceNames.h"
#include "service/platform/PerformanceDataError.h"
#include "service/platform/TPerformanceData.h"
#include "service/platform/fakes/FakePerformanceSource.h"
#include "service/platform/tests/PerformanceTestBlocks.h"

namespace orl {
namespace {

using namespace orl::testing;

// Damaged blocks: every query either answers from inside the block or raises an error; nothing is
// read outside (the sanitizer build checks the "outside" part).
class PerformanceBlockDamageTest : public ::testing::Test {
 protected:
  PerformanceBlockDamageTest() {
    source_.SetBlock(TestBlock());
    source_.SetNames(TestCounterNames(), TestHelpTexts());
    reader_.ObjectCount();  // loads the name table
  }

  // Asks everything the pickers can ask of a block, with loops capped; returns how many answers
  // came back before the first error (errors other than the two expected kinds fail the test).
  int WalkAll(std::vector<std::uint8_t> block) {
    int answers = 0;
    try {
      // Built inside the try, so a block that the constructor refuses with PerformanceDataError
      // counts as 0 answers.
      TPerformanceDataSnapshot s(reader_, std::move(block));
      // A damaged count can be huge, so 32 bounds each loop; the good block has seven objects.
      const int objects = std::min(s.ObjectCount(), 32);
      for (int o = 0; o < objects; ++o) {
        s.ObjectName(o);
        ++answers;
        const int counters = std::min(s.CounterCount(o), 32);
        // The counter and instance loops also ask for indexes just outside the range, which must
        // give an answer too. Memory, with 2 counters and an instance count of -1, adds 1 + 3 + 1
        // = 5 answers.
        for (int c = 0; c <= counters; ++c) s.CounterName(o, c), ++answers;
        const int instances = std::min(s.InstanceCount(o), 32);
        for (int i = -1; i <= instances; ++i) s.InstanceName(o, i), ++answers;
      }
    } catch (const PerformanceDataError&) {
    } catch (const std::out_of_range&) {
    }
    return answers;
  }

  // Only PerformanceDataError becomes text; an out_of_range escapes and fails the test. A query
  // that succeeds gives "no error", which does not match the expected messages.
  std::string ErrorOf(const std::vector<std::uint8_t>& block, const std::function<void(TPerformanceDataSnapshot&)>& ask) {
    try {
      TPerformanceDataSnapshot s(reader_, block);
      ask(s);
    } catch (const PerformanceDataError& e) {
      return e.what();
    }
    return "no error";
  }

  FakePerformanceSource source_;
  TPerformanceData reader_{source_};
};

TEST_F(PerformanceBlockDamageTest, DamagedFieldsRaiseTheCorruptBlockError) {
  const auto good = TestBlock();
  struct Case {
    const char* name;
    std::size_t at;
    std::uint32_t value;
    // The query has to reach the damaged field: a zero length in object 1 matters when
    // ObjectName(2) steps over that object. A length of 0xFFFFFFF0 added in 32 bits would lead 16
    // bytes back, so the bounds check has to hold against wraparound.
    std::function<void(TPerformanceDataSnapshot&)> ask;
  } cases[] = {
      {"header length beyond the block", 24, static_cast<std::uint32_t>(good.size() + 8),
       [](auto& s) { s.ObjectName(0); }},
      {"header length too small", 24, 4, [](auto& s) { s.ObjectName(0); }},
      {"object length beyond the block", ObjectOffset(good, 6), 0x10000,
       [](auto& s) { s.ObjectName(6); }},
      {"object length zero", ObjectOffset(good, 1), 0, [](auto& s) { s.ObjectName(2); }},
      {"object length wraps around", ObjectOffset(good, 1), 0xFFFFFFF0u, [](auto& s) { s.ObjectName(3); }},
      {"object header longer than the object", ObjectOffset(good, 0) + 8, 0x1000,
       [](auto& s) { s.ObjectName(0); }},
      {"counter count beyond the object", ObjectOffset(good, 2) + 32, 1000,
       [](auto& s) { s.CounterCount(2); }},
      {"counter count huge", ObjectOffset(good, 2) + 32, 0xFFFFFFFF, [](auto& s) { s.CounterName(2, 5); }},
      {"instance count below -1", ObjectOffset(good, 1) + 40, static_cast<std::uint32_t>(-7),
       [](auto& s) { s.InstanceCount(1); }},
      {"more instances than the object holds", ObjectOffset(good, 1) + 40, 50,
       [](auto& s) { s.InstanceName(1, 40); }},
      {"instance length beyond the object", FirstInstanceOffset(good, 2), 0x100000,
       [](auto& s) { s.InstanceName(2, 0); }},
      {"instance length too small", FirstInstanceOffset(good, 2), 8, [](auto& s) { s.InstanceName(2, 1); }},
      {"name offset beyond the instance", FirstInstanceOffset(good, 2) + 16, 0x7FFFFFFF,
       [](auto& s) { s.InstanceName(2, 0); }},
      {"name length beyond the instance", FirstInstanceOffset(good, 2) + 20, 0xFFFFFFFE,
       [](auto& s) { s.InstanceName(2, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto block = good;
    WriteU32(block, c.at, c.value);
    // rfind with position 0 can match only at the front, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(ErrorOf(block, c.ask).rfind("Corrupt performance data block: ", 0), 0u) << ErrorOf(block, c.ask);
  }
}

TEST_F(PerformanceBlockDamageTest, ParentLoopIsRaisedNotFollowedForever) {
  auto block = TestBlock();
  // Thread instance 0 names itself (Thread, instance 0) as its parent.
  const std::size_t first = FirstInstanceOffset(block, 3);
  // Offsets 4 and 8 of an instance hold the parent's title index and instance number; 12 is the
  // title index of Thread.
  WriteU32(block, first + 4, 12);
  WriteU32(block, first + 8, 0);
  EXPECT_EQ(ErrorOf(block, [](auto& s) { s.InstanceName(3, 0); }),
            "Corrupt performance data block: parent instances form a loop");
  // A parent that does not exist leaves the parent part empty.
  block = TestBlock();
  // Undamaged, this instance reads bash==>0; with parent number 99 only the arrow and its own name
  // remain.
  WriteU32(block, first + 8, 99);
  TPerformanceDataSnapshot s(reader_, block);
  EXPECT_EQ(s.InstanceName(3, 0), "==>0");
}

TEST_F(PerformanceBlockDamageTest, ListingKeepsWhatWasFoundBeforeTheDamage) {
  auto block = TestBlock();
  WriteU32(block, 28, 50);  // claims 50 objects; the walk runs off the end after the seventh
  source_.SetBlock(block);
  std::vector<std::string> list;
  ListPerformanceNames(source_, "", "", false, false, list);
  // Seven objects give six names because Processor occurs twice. The error at the eighth does not
  // reach the caller.
  EXPECT_EQ(list, (std::vector<std::string>{"777", "Handle", "Memory", "Process", "Processor", "Thread"}));
}

TEST_F(PerformanceBlockDamageTest, EveryTruncationIsSafe) {
  const auto good = TestBlock();
  const int full = WalkAll(good);
  // If the walk over the good block ended early, the upper bound below would say little.
  EXPECT_GT(full, 30);
  for (std::size_t length = 0; length < good.size(); ++length) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(length));
    try {
      EXPECT_LE(WalkAll(cut), full) << length;
    } catch (const PerformanceDataError&) {
      // too short for a header: the snapshot refuses it
    }
  }
}

TEST_F(PerformanceBlockDamageTest, RandomDamageIsSafe) {
  const auto good = TestBlock();
  // The fixed seed gives the same 3000 blocks on every run, as the standard fixes the output of
  // mt19937.
  std::mt19937 random(20261214);
  const std::uint32_t interesting[] = {0, 1, 4, 8, 24, 40, 44, 64, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFF,
                                       static_cast<std::uint32_t>(good.size()),
                                       static_cast<std::uint32_t>(good.size() - 4)};
  for (int round = 0; round < 3000; ++round) {
    auto block = good;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; ++k) {
      // Starting at byte 8 keeps the signature intact, so the damage gets past that first check.
      // The offset goes no further than size - 4, so a whole 32-bit value fits.
      const std::size_t at = 8 + 4 * (random() % ((block.size() - 8) / 4));
      const std::uint32_t value =
          random() % 2 ? interesting[random() % std::size(interesting)] : static_cast<std::uint32_t>(random());
      WriteU32(block, at, value);
    }
    // The cut comes after the writes so that their offsets still fit. The new length runs from 8,
    // the bare signature, to one byte less than the full block.
    if (round % 5 == 0) block.resize(8 + random() % (block.size() - 8));
    try {
      WalkAll(block);
    } catch (const PerformanceDataError&) {
    }
  }
}

}  // namespace
}  // namespace orl
