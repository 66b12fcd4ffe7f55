/*
 * Checks the figures a process reads about itself from proc: processor time, memory, descriptors
 * and start time. Prepared files give exact results and show how missing parts are reported, and a
 * last test reads the real proc folder, where only bounds can be checked.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "service/platform/linux/ProcSelfFigures.h"

namespace orl {
namespace {

namespace fs = std::filesystem;

// A prepared proc folder: self/stat of a process with an odd command name, the boot time, three
// descriptors and a limit.
class PreparedSelfTest : public ::testing::Test {
 protected:
  PreparedSelfTest() {
    root_ = fs::temp_directory_path() / ("orl-procself-" + std::to_string(getpid()));
    // Write does not create folders here, so both levels must exist before the first file is
    // written.
    fs::create_directories(root_ / "self" / "fd");
    Write("stat", "cpu  100 10 50 1000 20 5 5 0 0 0\nbtime 1700000000\nprocesses 4242\n");
    // utime 250, stime 50 ticks; start tick 1000; vsize 40960000 bytes; rss 2000 pages.
    Write("self/stat",
          "123 (my (odd) name) S 1 123 123 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 3 0 1000 40960000 2000 "
          "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n");
    Write("self/limits",
          "Limit                     Soft Limit           Hard Limit           Units     \n"
          "Max cpu time              unlimited            unlimited            seconds   \n"
          "Max open files            1024                 524288               files     \n");
    // Only the number of entries matters, so empty files can stand for open descriptors.
    for (const char* fd : {"0", "1", "2"}) Write(std::string("self/fd/") + fd, "");
  }
  ~PreparedSelfTest() override { fs::remove_all(root_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(root_ / name, std::ios::binary) << text;
  }

  fs::path root_;
};

TEST_F(PreparedSelfTest, FiguresFromTheFiles) {
  // Tick rate and page size are passed in, so the expected numbers do not depend on the machine.
  const ProcSelfFigures source(root_.string(), 100, 4096);
  const auto figures = source.Read();
  ASSERT_TRUE(figures);
  // (250 + 50) ticks / 100 per second.
  EXPECT_DOUBLE_EQ(figures->cpuSeconds, 3.0);
  EXPECT_DOUBLE_EQ(figures->virtualBytes, 40960000.0);
  EXPECT_DOUBLE_EQ(figures->residentBytes, 2000.0 * 4096);
  EXPECT_DOUBLE_EQ(figures->openFds, 3.0);
  EXPECT_DOUBLE_EQ(figures->maxFds, 1024.0);
  // Boot time plus the start tick: 1700000000 + 1000 / 100.
  EXPECT_DOUBLE_EQ(figures->startTimeSeconds, 1700000010.0);
}

TEST_F(PreparedSelfTest, MissingPartsAreNaNOrNothing) {
  Write("self/limits", "Max open files            unlimited            unlimited            files\n");
  fs::remove_all(root_ / "self" / "fd");
  Write("stat", "cpu  1 2 3\n");  // no boot time
  const ProcSelfFigures source(root_.string(), 100, 4096);
  auto figures = source.Read();
  ASSERT_TRUE(figures);
  // "unlimited" is a known answer and becomes infinity, whereas NaN marks a figure that could not
  // be read. One missing part leaves the others usable.
  EXPECT_TRUE(std::isinf(figures->maxFds));
  EXPECT_TRUE(std::isnan(figures->openFds));
  EXPECT_TRUE(std::isnan(figures->startTimeSeconds));

  // Without its own status (or with a damaged one) there are no figures at all.
  Write("self/stat", "123 (cut off");
  // The closing parenthesis is missing, so no field after the name can be located.
  EXPECT_FALSE(source.Read());
  fs::remove(root_ / "self" / "stat");
  EXPECT_FALSE(source.Read());
}

TEST(ProcSelfFiguresTest, ThisProcess) {
  const auto figures = ProcSelfFigures().Read();
  ASSERT_TRUE(figures);
  EXPECT_GE(figures->cpuSeconds, 0.0);
  EXPECT_GT(figures->residentBytes, 0.0);
  EXPECT_GE(figures->virtualBytes, figures->residentBytes);
  EXPECT_GE(figures->openFds, 3.0);  // at least the standard descriptors
  EXPECT_GE(figures->maxFds, figures->openFds);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Boot time is given in whole seconds, so the computed start may be slightly off; two seconds
  // are allowed for that.
  EXPECT_LE(figures->startTimeSeconds, now + 2);
  EXPECT_GT(figures->startTimeSeconds, now - 24 * 3600);
}

}  // namespace
}  // namespace orl
