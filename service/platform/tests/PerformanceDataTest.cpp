/*
 * Exercises the performance data reader on well-formed blocks and on failing sources: walking
 * objects, finding paths, listing names and taking snapshots. The fixture puts a test block and
 * name tables into a FakePerformanceSource; a TPerformanceData connects and reads when the first
 * query arrives, then answers from its current snapshot. The fake records connections, reads and
 * buffer sizes, which the tests compare to see how the source was used. The reader reports
 * failures as exceptions, whereas ListPerformanceNames answers the failures tried here with an
 * empty list.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "service/platform/EExRegistryException.h"
#include "service/platform/ListPerformanceNames.h"
#include "service/platform/PerformanceDataError.h"
#include "service/platform/TPerformanceData.h"
#include "service/platform/fakes/FakePerformanceSource.h"
#include "service/platform/tests/PerformanceTestBlocks.h"

namespace orl {
namespace {

using namespace orl::testing;

class PerformanceDataTest : public ::testing::Test {
 protected:
  PerformanceDataTest() {
    source_.SetBlock(TestBlock());
    source_.SetNames(TestCounterNames(), TestHelpTexts());
  }
  std::vector<std::string> List(const std::string& machine, const std::string& object, bool counters,
                                bool instances) {
    std::vector<std::string> list;
    ListPerformanceNames(source_, machine, object, counters, instances, list);
    return list;
  }
  FakePerformanceSource source_;
};

TEST_F(PerformanceDataTest, WalksObjectsCountersAndInstances) {
  TPerformanceData reader(source_);
  ASSERT_EQ(reader.ObjectCount(), 7);
  // 777 is a title index without an entry in the name table, so the number itself serves as the
  // name. Processor occurs twice, as objects 1 and 6.
  const char* objects[] = {"Memory", "Processor", "Process", "Thread", "Handle", "777", "Processor"};
  for (int o = 0; o < 7; ++o) EXPECT_EQ(reader.ObjectName(o), objects[o]) << o;

  // An object without instances.
  EXPECT_EQ(reader.InstanceCount(0), -1);
  EXPECT_EQ(reader.InstanceName(0, 0), "");
  EXPECT_EQ(reader.CounterCount(0), 2);
  EXPECT_EQ(reader.CounterName(0, 0), "Available Bytes");
  EXPECT_EQ(reader.CounterName(0, 1), "999");  // missing from the name table: its index
  EXPECT_EQ(reader.CounterName(0, 2), "");     // no such counter

  EXPECT_EQ(reader.InstanceCount(1), 3);
  EXPECT_EQ(reader.InstanceName(1, 0), "0");
  EXPECT_EQ(reader.InstanceName(1, 2), "_Total");
  // Counter and instance indexes outside the range give an empty name, whereas a bad object index
  // throws.
  EXPECT_EQ(reader.InstanceName(1, 3), "");
  EXPECT_EQ(reader.InstanceName(1, -1), "");
  EXPECT_EQ(reader.CounterName(2, 1), "ID Process");

  // Parents, grandparents included.
  EXPECT_EQ(reader.InstanceName(3, 0), "bash==>0");
  EXPECT_EQ(reader.InstanceName(3, 1), "sshd==>1");
  // The name runs from the outermost parent inwards: h0 belongs to thread 0, which belongs to
  // process bash.
  EXPECT_EQ(reader.InstanceName(4, 0), "bash==>0==>h0");
  EXPECT_EQ(reader.CounterCount(4), 0);
  EXPECT_EQ(reader.InstanceCount(6), -1);

  EXPECT_EQ(reader.HelpTexts(), TestHelpTexts());
}

TEST_F(PerformanceDataTest, ObjectIndexOutOfRangeIsARangeError) {
  TPerformanceData reader(source_);
  // Valid indexes run from 0 to 6, so 7 is the first bad one; -1 gets the same message.
  for (int bad : {7, 100, -1}) {
    try {
      reader.ObjectName(bad);
      FAIL() << bad;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "Object index too large");
    }
  }
  EXPECT_THROW(reader.CounterName(7, 0), std::out_of_range);
  EXPECT_THROW(reader.InstanceCount(8), std::out_of_range);
}

TEST_F(PerformanceDataTest, LastObjectFoundIsCached) {
  TPerformanceData reader(source_);
  auto& snapshot = reader.TakeSnapshot();
  EXPECT_EQ(snapshot.CachedObjectIndex(), -1);
  // Each object is reached by stepping over the lengths of those before it, so remembering the
  // last one found shortens the next walk forward. Counter queries move the cache as well.
  reader.CounterName(2, 0);
  EXPECT_EQ(snapshot.CachedObjectIndex(), 2);
  reader.ObjectName(5);
  EXPECT_EQ(snapshot.CachedObjectIndex(), 5);
  EXPECT_EQ(reader.ObjectName(1), "Processor");  // walking back starts from the beginning
  EXPECT_EQ(snapshot.CachedObjectIndex(), 1);
}

TEST_F(PerformanceDataTest, TitleSlotRemembersTheNameAndIsNeverTrustedBlindly) {
  auto block = TestBlock();
  // The block arrives with values in every object's free title slot: positions that name other
  // titles, one beyond the table, and odd garbage.
  const std::uint32_t garbage[] = {3, 9, 0xFFFFFFFF, 1, 5, 19, 7};
  for (int o = 0; o < 7; ++o) WriteU32(block, ObjectOffset(block, o) + 16, garbage[o]);
  source_.SetBlock(block);
  TPerformanceData reader(source_);
  const char* objects[] = {"Memory", "Processor", "Process", "Thread", "Handle", "777", "Processor"};
  // The first pass meets the garbage, the second the positions that the first one stored; both
  // must give the right names.
  for (int pass = 0; pass < 2; ++pass)
    for (int o = 0; o < 7; ++o) EXPECT_EQ(reader.ObjectName(o), objects[o]) << "pass " << pass << " object " << o;

  // A resolved name is remembered: the slot now holds the table position of the name.
  const auto& kept = reader.CurrentSnapshot()->Buffer();
  const auto names = TestCounterNames();
  const std::uint32_t slot = ReadU32(kept, ObjectOffset(kept, 2) + 16);
  // Stops the test before names[slot] could read past the table.
  ASSERT_LT(slot, names.size());
  EXPECT_EQ(names[slot], "Process");
  // The first counter of this object begins 64 bytes in, and its title slot lies 8 bytes further.
  const std::uint32_t counterSlot = ReadU32(kept, ObjectOffset(kept, 0) + 64 + 8);
  EXPECT_EQ(counterSlot, 0u);  // counters not asked for yet
  reader.CounterName(0, 0);
  EXPECT_EQ(names[ReadU32(reader.CurrentSnapshot()->Buffer(), ObjectOffset(kept, 0) + 64 + 8)], "Available Bytes");
}

// A path is object, object\counter or object\instance\counter, matched without regard to case. The
// first and last backslash divide it, so Memory\x\y\Available Bytes asks for instance x\y. A
// failed search keeps what it found: Process\zsh\ID Process still reports counter 1. Without a
// counter the instance stays at -1, as for Handle, although its instance bash==>0==>h0 exists.
TEST_F(PerformanceDataTest, FindPath) {
  TPerformanceData reader(source_);
  struct Case {
    const char* path;
    bool found;
    int object, counter, instance;
  } cases[] = {
      {"processor", true, 1, -1, -1},
      {"PROCESS\\% processor time", true, 2, 0, -1},
      {"process\\BASH\\id process", true, 2, 1, 1},
      {"Thread\\SSHD==>1\\ID Thread", true, 3, 0, 1},
      {"Handle\\bash==>0==>h0\\", false, 4, -1, -1},  // Handle has no counters
      {"777", true, 5, -1, -1},
      {"Disk", false, -1, -1, -1},
      {"Process\\Handles", false, 2, -1, -1},
      {"Process\\zsh\\ID Process", false, 2, 1, -1},
      {"Memory\\x\\y\\Available Bytes", false, 0, 0, -1},  // the instance "x\y" does not exist
      {"", false, -1, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // 9 is not among the expected results, so an output that FindPath leaves unset shows up.
    int o = 9, k = 9, i = 9;
    EXPECT_EQ(reader.FindPath(c.path, o, k, i), c.found);
    EXPECT_EQ(o, c.object);
    EXPECT_EQ(k, c.counter);
    EXPECT_EQ(i, c.instance);
  }
}

TEST_F(PerformanceDataTest, ListPerformanceNames) {
  EXPECT_EQ(List("", "", false, false),
            (std::vector<std::string>{"777", "Handle", "Memory", "Process", "Processor", "Thread"}));
  EXPECT_EQ(List("", "process", true, false), (std::vector<std::string>{"% Processor Time", "ID Process"}));
  // Blanks around the object name are ignored, and with neither flag set a named object lists its
  // counters.
  EXPECT_EQ(List("", " Process ", false, false), (std::vector<std::string>{"% Processor Time", "ID Process"}));
  EXPECT_EQ(List("", "Process", false, true), (std::vector<std::string>{"bash", "sshd"}));
  EXPECT_EQ(List("", "Thread", false, true), (std::vector<std::string>{"bash==>0", "sshd==>1"}));
  EXPECT_EQ(List("", "Processor", false, true), (std::vector<std::string>{"0", "1", "_Total"}));
  EXPECT_TRUE(List("", "Memory", false, true).empty());     // no instances
  EXPECT_TRUE(List("", "Process", true, true).empty());     // both flags: nothing
  EXPECT_TRUE(List("", "", true, false).empty());           // counters of no object
  EXPECT_TRUE(List("", "Disk", true, false).empty());       // unknown object
  EXPECT_TRUE(List("elsewhere", "", false, false).empty());  // cannot connect
}

TEST_F(PerformanceDataTest, RemoteMachineNames) {
  source_.AddMachine("db01");
  TPerformanceData reader(source_);
  struct Case {
    const char* machine;
    const char* connected;
  } cases[] = {{"db01", "\\\\db01"}, {"\\\\db01", "\\\\db01"}, {"\\db01", "\\db01"}};
  // Two backslashes are added only to a name that starts with none: db01 becomes \\db01, while
  // \db01 goes through unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    reader.SetRemoteMachine(c.machine);
    EXPECT_EQ(reader.ObjectCount(), 7);
    EXPECT_EQ(source_.Connections().back(), c.connected);
  }
  EXPECT_FALSE(List("db01", "", false, false).empty());
  // Setting the name does not connect yet; the failure comes with the next query and leaves the
  // reader uninitialised.
  reader.SetRemoteMachine("other");
  EXPECT_THROW(reader.ObjectCount(), std::system_error);
  EXPECT_FALSE(reader.Initialised());
}

TEST_F(PerformanceDataTest, InitialisationAndInvalidation) {
  TPerformanceData reader(source_);
  EXPECT_FALSE(reader.Initialised());
  EXPECT_EQ(reader.PerformanceObject(), "Global");
  EXPECT_EQ(source_.Reads(), 0);  // nothing happens before the first query

  reader.ObjectCount();
  EXPECT_TRUE(reader.Initialised());
  EXPECT_EQ(source_.Reads(), 1);
  reader.ObjectName(1);
  EXPECT_EQ(source_.Reads(), 1);  // queries read the current snapshot

  auto* first = reader.CurrentSnapshot();
  auto& second = reader.TakeSnapshot();
  EXPECT_EQ(reader.PreviousSnapshot(), first);
  EXPECT_EQ(reader.CurrentSnapshot(), &second);
  // The reader gives access to one older snapshot: after this third read it is the second one, and
  // the first can no longer be reached through it.
  reader.TakeSnapshot();
  EXPECT_EQ(reader.PreviousSnapshot(), &second);
  EXPECT_EQ(source_.Reads(), 3);

  reader.SetRemoteMachine("");  // same value: still initialised
  reader.SetPerformanceObject("Global");
  EXPECT_TRUE(reader.Initialised());

  // A changed value resets the reader. The next query connects and reads afresh, and the older
  // snapshots are not kept as the previous one.
  reader.SetPerformanceObject("6 10");
  EXPECT_FALSE(reader.Initialised());
  const auto connections = source_.Connections().size();
  reader.ObjectCount();
  EXPECT_EQ(source_.Connections().size(), connections + 2);  // data root and name table again
  EXPECT_EQ(reader.PreviousSnapshot(), nullptr);
  EXPECT_EQ(source_.ValueNames().back(), "6 10");
}

TEST_F(PerformanceDataTest, BufferGrowsInSteps) {
  PerformanceBlockBuilder big("testhost");
  big.BeginObject(10, {{20, PerformanceBlockBuilder::kLargeRawCount}}, true);
  const std::string name(100, 'p');
  for (int i = 0; i < 5000; ++i) big.AddInstance(name + std::to_string(i), {static_cast<std::uint64_t>(i)});
  const auto block = big.Finish();
  // The reader starts with 1048576 bytes and adds 16384 per retry. A block above 1081344 bytes
  // does not fit the third buffer, so at least four reads are needed.
  ASSERT_GT(block.size(), 1048576u + 2 * 16384u);
  source_.SetBlock(block);
  TPerformanceData reader(source_);
  EXPECT_EQ(reader.InstanceCount(0), 5000);
  EXPECT_EQ(reader.InstanceName(0, 4999), name + "4999");
  const auto sizes = source_.BufferSizes();
  ASSERT_GE(sizes.size(), 3u);
  EXPECT_EQ(sizes[0], 1048576u);
  for (std::size_t i = 1; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], sizes[i - 1] + 16384);
  EXPECT_GE(sizes.back(), block.size());
  // The last buffer but one was too small, so growth stopped at the first size that fits.
  EXPECT_LT(sizes[sizes.size() - 2], block.size());
  EXPECT_EQ(reader.CurrentSnapshot()->Buffer().size(), block.size());  // shrunk to the answer
}

TEST_F(PerformanceDataTest, BadSignatureAndShortBlocks) {
  auto wrong = TestBlock();
  // The signature takes two bytes per letter, so byte 6 belongs to the fourth one.
  wrong[6] = 'G';  // "PERG"
  // The last case is the bare 8-byte signature with no header after it.
  const std::vector<std::uint8_t> cases[] = {wrong, {}, {'P', 0, 'E', 0, 'R', 0, 'F', 0}};
  for (const auto& block : cases) {
    source_.SetBlock(block);
    TPerformanceData reader(source_);
    try {
      reader.ObjectCount();
      FAIL() << "no error for a block of " << block.size() << " bytes";
    } catch (const PerformanceDataError& e) {
      EXPECT_STREQ(e.what(), "Invalid performance data block");
    }
    EXPECT_FALSE(reader.Initialised());
  }
  EXPECT_TRUE(List("", "", false, false).empty());
}

TEST_F(PerformanceDataTest, RefusedReadAndMissingNameTable) {
  source_.SetReadError(EACCES);
  TPerformanceData reader(source_);
  try {
    reader.ObjectCount();
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EACCES);
  }
  // The same reader tries again, so the refused read must not stick. It now gets as far as the
  // help texts, whose absence has its own exception type.
  source_.SetReadError(0);
  source_.SetHelpMissing(true);
  try {
    reader.ObjectCount();
    FAIL();
  } catch (const EExRegistryException& e) {
    // ENOENT is 2 on Linux, the number in the message below; the system's text for it and the
    // reader's own text follow.
    EXPECT_EQ(e.Code(), ENOENT);
    EXPECT_STREQ(e.what(), "Error 2 : No such file or directory:Unable read MULTI_SZ value");
  }
  EXPECT_TRUE(List("", "", false, false).empty());
}

}  // namespace
}  // namespace orl

namespace orl {
namespace {

TEST(PerformanceNamesTest, InstanceNamesKeepTheirCharacters) {
  PerformanceBlockBuilder b("host");
  b.BeginObject(10, {}, true);
  b.AddInstance("Überprüfung \xF0\x9F\x9A\x80", {});  // two-byte letters and a character beyond 16 bits
  b.AddInstance("bad \xFF byte", {});
  // The explicit length of 8 is needed, since a string built from the literal alone would stop at
  // the NUL.
  b.AddInstance(std::string("cut\0here", 8), {});
  FakePerformanceSource source;
  source.SetBlock(b.Finish());
  // The table alternates title index and name; "10" matches the title passed to BeginObject.
  source.SetNames({"10", "Process"}, {});
  TPerformanceData reader(source);
  EXPECT_EQ(reader.InstanceName(0, 0), "Überprüfung \xF0\x9F\x9A\x80");
  EXPECT_EQ(reader.InstanceName(0, 1), "bad \xEF\xBF\xBD byte");  // U+FFFD
  EXPECT_EQ(reader.InstanceName(0, 2), "cut");                    // the name ends at its first NUL
}

}  // namespace
}  // namespace orl
