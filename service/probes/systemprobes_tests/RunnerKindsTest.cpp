/*
 * Runs disk-space and service-state tests through RunTest, to check what ends up in the record and
 * not just what a probe returns. Run builds a new record for each call, with 42 as a leftover
 * value, and hands back the code with the fields as they stand afterwards. The environment points
 * to a fake service manager, while disk space comes from the real file system.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/TDBServer.h"
#include "service/core/TServerConnection.h"
#include "service/core/TSettings.h"
#include "service/platform/fakes/FakeServiceManager.h"
#include "service/probes/ProbeEnvironment.h"
#include "service/probes/ProbeRunner.h"
#include "testsupport/FakeClock.h"

namespace orl {
namespace {

// Kinds 0 and 5 as the worker runs them: through the test runner.
class RunnerKindsTest : public ::testing::Test {
 protected:
  // The only service known is in state 1, stopped. The environment keeps a pointer to manager_,
  // which lives as long as the fixture.
  RunnerKindsTest() {
    manager_.AddService("", "cron", "Regular background program processing daemon", 1);
    env_.serviceManager = &manager_;
  }
  std::pair<int, TestFields> Run(int kind, const std::string& address, const std::string& service, int failcon,
                                 double value) {
    TServerConnection test(engine_);
    test.Update([&](TestFields& f) {
      f.COMM_TYPE = kind;
      f.ADDRESS = address;
      f.SERVICE_NAME = service;
      f.FAILCON = failcon;
      f.FAILCON_VALUE = value;
      f.RESULT_VALUE = 42;  // left from an earlier run
    });
    const int result = RunTest(test, settings_, env_);
    return {result, test.Get()};
  }
  testing::FakeClock clock_;
  TDBServer engine_{"/nonexistent", clock_};
  TSettings settings_;
  FakeServiceManager manager_;
  ProbeEnvironment env_;
};

TEST_F(RunnerKindsTest, DiskSpace) {
  const std::string folder = std::filesystem::temp_directory_path().string() + "/";
  auto [result, f] = Run(0, folder, "", 0, 0);
  EXPECT_EQ(result, 0);
  EXPECT_GT(f.RESULT_VALUE, 0);
  // The runner's text for a pass, where the probe itself gives no detail.
  EXPECT_EQ(f.LAST_ERROR, "none.");

  // A limit of a billion gigabytes is beyond any real volume, so the condition is sure to fail.
  std::tie(result, f) = Run(0, folder, "", 0, 1e9);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(f.LAST_ERROR, "Volume is less than 1000000000.0000 gigabytes");

  std::tie(result, f) = Run(0, "/nonexistent-orl-volume/", "", 1, 10);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(f.RESULT_VALUE, 0);
  EXPECT_EQ(f.LAST_ERROR, "No such file or directory");
}

TEST_F(RunnerKindsTest, ServiceState) {
  // Found by its display name despite the different letter case; condition 1 fails because the
  // service is stopped.
  auto [result, f] = Run(5, "", "regular background program processing daemon", 1, 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(f.LAST_ERROR, "The service was stopped");
  EXPECT_EQ(f.RESULT_VALUE, 42);  // only the disk-space test measures a value
  // Condition 3 fails only for a running service, so the same stopped one passes here.
  std::tie(result, f) = Run(5, "", "cron", 3, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(f.LAST_ERROR, "none.");
  std::tie(result, f) = Run(5, "", "absent", 0, 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(f.LAST_ERROR, "Target machine was contacted but service does not exist");
}

}  // namespace
}  // namespace orl
