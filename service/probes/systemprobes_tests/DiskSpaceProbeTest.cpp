/*
 * Checks the code, value and text DiskSpaceProbe gives for volumes whose size or error the tests
 * dictate through a query callback. Make fills a record with leftovers of an earlier run;
 * DiskSpaceTest runs the probe on those fields and writes back only what the result carries. A
 * leftover that survives therefore shows that the probe did not set that part. The last test
 * passes no callback and goes to the real file system.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/TDBServer.h"
#include "service/core/TServerConnection.h"
#include "service/probes/DiskSpaceProbe.h"
#include "testsupport/FakeClock.h"

namespace orl {
namespace {

constexpr std::uint64_t kBlock = 4096;
// 1073741824 / 4096 = 262144 blocks, so the gigabytes in the expected values and texts are units
// of 2^30 bytes.
constexpr std::uint64_t kBlocksPerGiB = 1073741824 / kBlock;

class DiskSpaceProbeTest : public ::testing::Test {
 protected:
  // A record of a disk-space test as the runner finds it: values left from an earlier run.
  std::shared_ptr<TServerConnection> Make(const std::string& address, int failcon, double value) {
    auto t = std::make_shared<TServerConnection>(engine_);
    t->Update([&](TestFields& f) {
      f.COMM_TYPE = 0;
      f.ADDRESS = address;
      f.FAILCON = failcon;
      f.FAILCON_VALUE = value;
      f.RESULT_VALUE = 42;  // left from an earlier run
      f.LAST_ERROR = "Running test...";
    });
    return t;
  }
  // Runs the probe on the record's fields and writes its result as the runner does; returns the code.
  int DiskSpaceTest(TServerConnection& test, const VolumeSpaceQuery& query = {}) {
    const TestFields fields = test.Get();
    ProbeEnvironment env;
    env.volumeSpace = query;
    const ProbeResult result = DiskSpaceProbe(ProbeRequest{fields, nullptr}, env);
    test.Update([&](TestFields& f) {
      // Both parts are optional: without a value the record keeps 42, without a detail it keeps
      // "Running test...".
      if (result.value) f.RESULT_VALUE = *result.value;
      if (result.detail) f.LAST_ERROR = *result.detail;
    });
    return result.code;
  }
  testing::FakeClock clock_;
  TDBServer engine_{"/nonexistent", clock_};
};

// Condition 0 fails below the limit and 1 fails above it; a volume exactly at the limit passes
// under both. For example 19 * 262144 / 2 = 2490368 blocks are 9.5 gigabytes, which fails "less
// than 10" and passes "greater than 10". An unknown condition passes but the value is still
// measured. The limit is printed with four decimals, so 0.333333 appears as 0.3333.
TEST_F(DiskSpaceProbeTest, ConditionTable) {
  struct Case {
    const char* name;
    std::uint64_t blocksAvailable;
    int failcon;
    double failconValue;
    int result;
    double resultValue;
    std::string lastError;
  } cases[] = {
      {"exactly 10 GB against less than 10", 10 * kBlocksPerGiB, 0, 10, 0, 10.0, "Running test..."},
      {"9.5 GB against less than 10", 19 * kBlocksPerGiB / 2, 0, 10, 1, 9.5, "Volume is less than 10.0000 gigabytes"},
      {"12 GB against less than 10", 12 * kBlocksPerGiB, 0, 10, 0, 12.0, "Running test..."},
      {"exactly 10 GB against greater than 10", 10 * kBlocksPerGiB, 1, 10, 0, 10.0, "Running test..."},
      {"9.5 GB against greater than 9.25", 19 * kBlocksPerGiB / 2, 1, 9.25, 1, 9.5,
       "Volume is greater than 9.2500 gigabytes"},
      {"9.5 GB against greater than 10", 19 * kBlocksPerGiB / 2, 1, 10, 0, 9.5, "Running test..."},
      {"value with more decimals", kBlocksPerGiB / 4, 0, 0.333333, 1, 0.25, "Volume is less than 0.3333 gigabytes"},
      {"empty volume", 0, 0, 0.5, 1, 0.0, "Volume is less than 0.5000 gigabytes"},
      {"unknown fail condition", 1, 2, 10, 0, 4096.0 / 1073741824.0, "Running test..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto test = Make("/data/", c.failcon, c.failconValue);
    std::string asked;
    const int result = DiskSpaceTest(*test, [&](const std::string& path, VolumeSpace& out) {
      asked = path;
      out = {kBlock, c.blocksAvailable};
      return 0;
    });
    const TestFields f = test->Get();
    // The path must reach the query as it was entered, closing slash included.
    EXPECT_EQ(asked, "/data/");
    EXPECT_EQ(result, c.result);
    EXPECT_DOUBLE_EQ(f.RESULT_VALUE, c.resultValue);
    EXPECT_EQ(f.LAST_ERROR, c.lastError);
  }
}

// The query returns an errno value, and a nonzero one fails the test whatever the condition says:
// the reported 0 is not greater than 10, so the condition alone would have passed.
TEST_F(DiskSpaceProbeTest, UnreadableVolumeGivesTheSystemTextAndZero) {
  struct Case {
    int error;
    std::string text;
  } cases[] = {{ENOENT, "No such file or directory"}, {EACCES, "Permission denied"}, {EIO, "Input/output error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto test = Make("/missing/", 1, 10);
    const int result = DiskSpaceTest(*test, [&](const std::string&, VolumeSpace&) { return c.error; });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(test->Get().RESULT_VALUE, 0);
    EXPECT_EQ(test->Get().LAST_ERROR, c.text);
  }
}

// An exception from the query is treated like EIO: code 1, that error's text, and 0 in place of
// the leftover 42.
TEST_F(DiskSpaceProbeTest, QueryThatThrowsIsAFailureNotACrash) {
  auto test = Make("/data/", 0, 10);
  const int result =
      DiskSpaceTest(*test, [](const std::string&, VolumeSpace&) -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(test->Get().RESULT_VALUE, 0);
  EXPECT_EQ(test->Get().LAST_ERROR, "Input/output error");
}

// The path is first tried as entered; after ENOENT it is tried again without the closing
// backslash. The recorded calls pin both the order and the number of attempts, and the second
// one's 2 gigabytes pass the limit of 1.
TEST_F(DiskSpaceProbeTest, PathClosedWithBackslashIsReadWithoutIt) {
  auto test = Make("/srv/data\\", 0, 1);
  std::vector<std::string> asked;
  const int result = DiskSpaceTest(*test, [&](const std::string& path, VolumeSpace& out) {
    asked.push_back(path);
    if (path != "/srv/data") return ENOENT;
    out = {kBlock, 2 * kBlocksPerGiB};
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"/srv/data\\", "/srv/data"}));
  EXPECT_DOUBLE_EQ(test->Get().RESULT_VALUE, 2.0);
}

TEST_F(DiskSpaceProbeTest, RealFileSystem) {
  const std::string folder = std::filesystem::temp_directory_path().string() + "/";
  // Free space cannot be less than 0, so this passes on any machine; the check below it needs the
  // temporary folder's volume to have some space left.
  auto test = Make(folder, 0, 0);
  EXPECT_EQ(DiskSpaceTest(*test), 0);
  EXPECT_GT(test->Get().RESULT_VALUE, 0);

  auto missing = Make("/nonexistent-orl-volume/", 0, 10);
  EXPECT_EQ(DiskSpaceTest(*missing), 1);
  EXPECT_EQ(missing->Get().RESULT_VALUE, 0);
  EXPECT_EQ(missing->Get().LAST_ERROR, "No such file or directory");
}

}  // namespace
}  // namespace orl
