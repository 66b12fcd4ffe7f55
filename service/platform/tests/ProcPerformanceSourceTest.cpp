/*
 * Checks the source that turns Linux's proc files into a performance data block, both on the live
 * machine and on a folder of prepared files. Names are read through ListPerformanceNames and
 * TPerformanceData, so these tests cover the source together with its readers. Raw values are
 * taken straight from the block's bytes by CounterValue, with object and counter positions that
 * TPerformanceData has looked up. The live tests can only ask for names that must be there, while
 * the prepared folder allows exact lists and numbers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "service/platform/ListPerformanceNames.h"
#include "service/platform/TPerformanceData.h"
#include "service/platform/linux/ProcPerformanceSource.h"
#include "service/platform/tests/PerformanceTestBlocks.h"

namespace orl {
namespace {

using namespace orl::testing;
namespace fs = std::filesystem;

// With both flags false the list holds the object names and the object argument is left empty. A
// machine that cannot be reached shows up as an empty list, not as an exception.
std::vector<std::string> List(PerformanceDataSource& source, const std::string& object, bool counters,
                              bool instances, const std::string& machine = "") {
  std::vector<std::string> list;
  ListPerformanceNames(source, machine, object, counters, instances, list);
  return list;
}

bool Has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The 64-bit value of counter c of object o (instance i, or -1 for an object without instances) of
// a well-formed block.
std::uint64_t CounterValue(const std::vector<std::uint8_t>& b, int o, int c, int i) {
  // An object starts with its total length, then at +4 the distance to its data and at +8 the
  // length of its own header. The 40-byte counter definitions follow that header, and each holds
  // at +36 where its value lies inside a counter block.
  const std::size_t obj = ObjectOffset(b, o);
  const std::uint32_t offset = ReadU32(b, obj + ReadU32(b, obj + 8) + 40 * c + 36);
  // Without instances the single counter block starts right after the definitions; with instances
  // that place holds the first instance definition instead, so the block is found anew below.
  std::size_t block = obj + ReadU32(b, obj + 4);
  if (i >= 0) {
    std::size_t inst = FirstInstanceOffset(b, o);
    // An instance is a definition followed by its counter block, and both begin with their own
    // length. With a definition of 32 bytes and a block of 16, the next instance is 48 bytes on.
    // The lengths must be read per instance, since names differ in length.
    for (int k = 0; k < i; ++k) inst += ReadU32(b, inst) + ReadU32(b, inst + ReadU32(b, inst));
    block = inst + ReadU32(b, inst);
  }
  // The low half comes first. The cast has to come before the shift, because shifting a 32-bit
  // value by 32 is undefined.
  return ReadU32(b, block + offset) | static_cast<std::uint64_t>(ReadU32(b, block + offset + 4)) << 32;
}

TEST(ProcPerformanceSourceTest, ThisMachine) {
  ProcPerformanceSource source;
  const auto objects = List(source, "", false, false);
  for (const char* name : {"LogicalDisk", "Memory", "Network Interface", "Process", "Processor", "System"})
    EXPECT_TRUE(Has(objects, name)) << name;

  const auto processors = List(source, "Processor", false, true);
  EXPECT_TRUE(Has(processors, "_Total"));
  EXPECT_TRUE(Has(processors, "0"));
  // The object name is in lower case on purpose: lookups must ignore case.
  EXPECT_TRUE(Has(List(source, "processor", true, false), "% Processor Time"));
  EXPECT_TRUE(Has(List(source, "Memory", true, false), "Available Bytes"));
  // Memory is an object without instances, so asking for them gives an empty list and no error.
  EXPECT_TRUE(List(source, "Memory", false, true).empty());
  EXPECT_TRUE(Has(List(source, "System", true, false), "System Up Time"));
  EXPECT_TRUE(Has(List(source, "System", true, false), "Processes"));
  EXPECT_TRUE(Has(List(source, "LogicalDisk", true, false), "% Free Space"));
  EXPECT_TRUE(Has(List(source, "LogicalDisk", true, false), "Free Megabytes"));
  EXPECT_FALSE(List(source, "LogicalDisk", false, true).empty());
  EXPECT_TRUE(Has(List(source, "Network Interface", true, false), "Bytes Received/sec"));
  if (fs::exists("/proc/net/dev")) {
    EXPECT_TRUE(Has(List(source, "Network Interface", false, true), "lo"));
  }

  // This test program is one of the processes (the kernel keeps 15 characters of its name).
  std::string self;
  // The extraction stops at the first blank, so the comparison relies on this program's name
  // having none.
  std::ifstream("/proc/self/comm") >> self;
  EXPECT_TRUE(Has(List(source, "Process", false, true), self)) << self;

  TPerformanceData reader(source);
  int o = -1, c = -1, i = -1;
  EXPECT_TRUE(reader.FindPath("processor\\_total\\% processor time", o, c, i));
}

TEST(ProcPerformanceSourceTest, OtherMachinesCannotBeConnected) {
  ProcPerformanceSource source;
  EXPECT_THROW(source.ConnectDataRoot("\\\\otherhost"), std::system_error);
  EXPECT_THROW(source.ConnectRegistry("\\\\otherhost"), std::system_error);
  // ConnectDataRoot and ConnectRegistry throw for another machine, but the listing reports the
  // same failure as an empty list.
  EXPECT_TRUE(List(source, "", false, false, "otherhost").empty());
  EXPECT_FALSE(List(source, "", false, false, "localhost").empty());
}

TEST(ProcPerformanceSourceTest, ValueNamesChooseObjects) {
  ProcPerformanceSource source;
  TPerformanceData reader(source);
  const auto& names = ProcPerformanceSource::CounterTable();
  // The table alternates title index and name, so the entry just before "Memory" is its index as
  // text, which is the value name that selects this one object.
  const auto memory = std::find(names.begin(), names.end(), "Memory");
  ASSERT_NE(memory, names.end());
  reader.SetPerformanceObject(*(memory - 1));
  ASSERT_EQ(reader.ObjectCount(), 1);
  EXPECT_EQ(reader.ObjectName(0), "Memory");
  reader.SetPerformanceObject("Costly");
  ASSERT_EQ(reader.ObjectCount(), 1);
  EXPECT_EQ(reader.ObjectName(0), "Process");
  reader.SetPerformanceObject("Global");
  EXPECT_EQ(reader.ObjectCount(), 6);
  // Choosing an unknown value name does not fail yet; the error comes when the data is first
  // needed, here by ObjectCount. That is why only the latter stands inside the try.
  reader.SetPerformanceObject("bogus");
  try {
    reader.ObjectCount();
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EINVAL);
  }
  // Every title index in the table is even and has its help text at the next index.
  const auto& help = ProcPerformanceSource::HelpTable();
  ASSERT_EQ(names.size(), help.size());
  // Steps from index to index over the names between them; an object with index 6 must have its
  // help text under 7.
  for (std::size_t k = 0; k < names.size(); k += 2) {
    EXPECT_EQ(std::stoul(names[k]) % 2, 0u);
    EXPECT_EQ(std::stoul(help[k]), std::stoul(names[k]) + 1);
  }
}

// A prepared proc folder: exact names and values.
class PreparedProcTest : public ::testing::Test {
 protected:
  PreparedProcTest() {
    // The process id keeps test programs running at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("orl-proc-" + std::to_string(getpid()));
    mount_ = root_ / "mnt point";
    fs::create_directories(mount_);
    // The two processor lines add up to the first one, for instance user 60 + 40 = 100. The 4242
    // counts processes started since boot and must not appear as the number of running ones.
    Write("stat",
          "cpu  100 10 50 1000 20 5 5 0 0 0\ncpu0 60 5 30 500 10 3 2 0 0 0\ncpu1 40 5 20 500 10 2 3 0 0 0\n"
          "intr 12345 0 0\nctxt 777\nbtime 1700000000\nprocesses 4242\nprocs_running 3\nprocs_blocked 0\n");
    // MemFree and MemAvailable differ, so a mix-up of the two would show in Available Bytes.
    Write("meminfo", "MemTotal:       8000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n"
                     "Cached:          2000000 kB\nCommitLimit:     9000000 kB\nCommitted_AS:    3000000 kB\n");
    Write("vmstat", "pgfault 5000\npswpin 7\npswpout 8\n");
    Write("net/dev",
          "Inter-|   Receive                                                |  Transmit\n"
          " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
          "carrier compressed\n"
          "    lo:    1000      10    0    0    0     0          0         0     1000      10    0    0    0     0 "
          "      0          0\n"
          "  eth0: 5000000    4000    1    2    0     0          0         0  3000000    2000    3    4    0     0 "
          "      0          0\n");
    // The name itself has blanks and parentheses, so the fields can only be counted from the last
    // closing parenthesis.
    Write("123/stat",
          "123 (my (odd) name) S 1 123 123 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 3 0 1000 40960000 2000 "
          "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n");
    Write("456/stat", "456 (sshd) S 123 456 456 0 -1 4194560 1 0 0 0 1 2 0 0 20 0 1 0 2000 1000 10 0\n");
    // The mounts file writes a blank as \040; the folder with the real blank was created above so
    // that its size can be queried.
    Write("self/mounts", "/dev/sda1 " + (root_ / "mnt\\040point").string() + " ext4 rw 0 0\nproc /proc proc rw 0 0\n");
  }
  ~PreparedProcTest() override { fs::remove_all(root_); }
  void Write(const std::string& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // source reads it.
    std::ofstream(path) << text;
  }
  fs::path root_, mount_;
};

TEST_F(PreparedProcTest, NamesAndValues) {
  ProcPerformanceSource source(root_.string());
  EXPECT_EQ(List(source, "Processor", false, true), (std::vector<std::string>{"0", "1", "_Total"}));
  EXPECT_EQ(List(source, "Process", false, true), (std::vector<std::string>{"my (odd) name", "sshd"}));
  EXPECT_EQ(List(source, "Network Interface", false, true), (std::vector<std::string>{"eth0", "lo"}));
  // The escaped blank of the mount point is a blank; /proc has no size and is left out.
  EXPECT_EQ(List(source, "LogicalDisk", false, true), (std::vector<std::string>{mount_.string()}));

  // The reader fetches its own data, and its positions are then used on this block. That works
  // because the prepared files do not change, so both hold the same objects in the same order.
  const auto block = source.BuildBlock("Global");
  TPerformanceData reader(source);
  auto object = [&](const std::string& name) {
    int o, c, i;
    EXPECT_TRUE(reader.FindPath(name, o, c, i)) << name;
    return o;
  };
  auto counter = [&](const std::string& path) {
    int o, c, i;
    EXPECT_TRUE(reader.FindPath(path, o, c, i)) << path;
    return c;
  };
  const long hz = sysconf(_SC_CLK_TCK);
  // Times are stored in units of 100 ns: at 100 ticks per second one tick is 100000 units.
  const std::uint64_t tick = 10000000 / static_cast<std::uint64_t>(hz);

  const int system = object("System"), memory = object("Memory"), cpu = object("Processor");
  const int process = object("Process"), net = object("Network Interface");
  // Counts the process folders 123 and 456; the threads below are their 3 + 1.
  EXPECT_EQ(CounterValue(block, system, counter("System\\Processes"), -1), 2u);
  EXPECT_EQ(CounterValue(block, system, counter("System\\Threads"), -1), 4u);
  EXPECT_EQ(CounterValue(block, system, counter("System\\Context Switches/sec"), -1), 777u);
  EXPECT_EQ(CounterValue(block, system, counter("System\\Processor Queue Length"), -1), 3u);
  EXPECT_EQ(CounterValue(block, memory, counter("Memory\\Available Bytes"), -1), 4000000ull * 1024);
  // Whole megabytes, rounded down: 3906.25 becomes 3906.
  EXPECT_EQ(CounterValue(block, memory, counter("Memory\\Available MBytes"), -1), 4000000ull * 1024 / 1048576);
  EXPECT_EQ(CounterValue(block, memory, counter("Memory\\Committed Bytes"), -1), 3000000ull * 1024);
  // Pages swapped in and out together: 7 + 8.
  EXPECT_EQ(CounterValue(block, memory, counter("Memory\\Pages/sec"), -1), 15u);
  // cpu0: user 60 + nice 5, idle 500 + iowait 10
  EXPECT_EQ(CounterValue(block, cpu, counter("Processor\\% User Time"), 0), 65 * tick);
  // The raw value of this counter is the idle time (500 + 10 ticks); it is an inverse timer, from
  // which a reader derives the busy share.
  EXPECT_EQ(CounterValue(block, cpu, counter("Processor\\% Processor Time"), 0), 510 * tick);
  // Instance 2 is _Total, with idle 1000 + iowait 20.
  EXPECT_EQ(CounterValue(block, cpu, counter("Processor\\% Idle Time"), 2), 1020 * tick);
  // "my (odd) name": utime 250, stime 50, ppid 1, 3 threads, vsize, rss 2000 pages
  EXPECT_EQ(CounterValue(block, process, counter("Process\\% Processor Time"), 0), 300 * tick);
  EXPECT_EQ(CounterValue(block, process, counter("Process\\ID Process"), 0), 123u);
  EXPECT_EQ(CounterValue(block, process, counter("Process\\Creating Process ID"), 0), 1u);
  EXPECT_EQ(CounterValue(block, process, counter("Process\\Thread Count"), 0), 3u);
  EXPECT_EQ(CounterValue(block, process, counter("Process\\Virtual Bytes"), 0), 40960000u);
  EXPECT_EQ(CounterValue(block, process, counter("Process\\Working Set"), 0),
            2000u * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
  // In the block the interfaces keep the order of net/dev, so instance 1 is eth0, although the
  // name list above puts eth0 first. Its total is 5000000 received + 3000000 sent.
  EXPECT_EQ(CounterValue(block, net, counter("Network Interface\\Bytes Received/sec"), 1), 5000000u);
  EXPECT_EQ(CounterValue(block, net, counter("Network Interface\\Bytes Total/sec"), 1), 8000000u);
  // The 4 is the drop column of the transmit half; the 3 before it counts errors.
  EXPECT_EQ(CounterValue(block, net, counter("Network Interface\\Packets Outbound Discarded"), 1), 4u);
}

}  // namespace
}  // namespace orl
