/*
 * Checks how ServiceProbe turns a service's state and the record's fail condition into a code and
 * a text, using a fake service manager. Run fills a record, and ServiceTest runs the probe on its
 * fields and writes back the detail if there is one. The record starts with a known text, so a
 * pass can be seen to leave it alone. Other tests cover name look-up through QueryServiceState, a
 * manager that throws, and no manager at all.
 */
#include <gtest/gtest.h>

#include "common/TDBServer.h"
#include "service/core/TServerConnection.h"
#include "service/platform/fakes/FakeServiceManager.h"
#include "service/probes/ServiceProbe.h"
#include "testsupport/FakeClock.h"

namespace orl {
namespace {

constexpr const char* kUnchanged = "Running test...";
constexpr const char* kNoService = "Target machine was contacted but service does not exist";
constexpr const char* kNoManager = "Could not open the service control manager on target machine";

class ServiceProbeTest : public ::testing::Test {
 protected:
  // The last argument is the state: 4 running, 1 stopped, 7 paused, 2, 3, 5 and 6 the changes
  // between them, and 0 one that cannot be read. The database service exists only on db01, so
  // finding it proves that the machine name was used.
  ServiceProbeTest() {
    manager_.AddService("", "ssh", "OpenBSD Secure Shell server", 4);
    manager_.AddService("", "cron", "Regular background program processing daemon", 1);
    manager_.AddService("", "frozen", "Frozen Service", 7);
    manager_.AddService("", "starting", "Starting Service", 2);
    manager_.AddService("", "stopping", "Stopping Service", 3);
    manager_.AddService("", "thawing", "Thawing Service", 5);
    manager_.AddService("", "freezing", "Freezing Service", 6);
    manager_.AddService("", "odd", "Odd Service", 0);
    manager_.AddService("db01", "postgresql", "PostgreSQL RDBMS", 4);
  }

  struct Outcome {
    int result;
    std::string lastError;
  };
  Outcome Run(const std::string& machine, const std::string& service, int failcon) {
    TServerConnection test(engine_);
    test.Update([&](TestFields& f) {
      f.COMM_TYPE = 5;
      f.ADDRESS = machine;
      f.SERVICE_NAME = service;
      f.FAILCON = failcon;
      f.LAST_ERROR = kUnchanged;
    });
    const int result = ServiceTest(test, manager_);
    return {result, test.Get().LAST_ERROR};
  }

  // Runs the probe on the record's fields and writes its detail text as the runner does; returns the code.
  static int ServiceTest(TServerConnection& test, ServiceManager& manager) {
    const TestFields fields = test.Get();
    ProbeEnvironment env;
    env.serviceManager = &manager;
    const ProbeResult result = ServiceProbe(ProbeRequest{fields, nullptr}, env);
    // Checked on every run that goes through this helper, so a value set by mistake shows up in
    // whichever test causes it.
    EXPECT_FALSE(result.value);  // a service test measures nothing
    if (result.detail) test.Update([&](TestFields& f) { f.LAST_ERROR = *result.detail; });
    return result.code;
  }

  testing::FakeClock clock_;
  TDBServer engine_{"/nonexistent", clock_};
  FakeServiceManager manager_;
};

// Condition 1 fails a stopped service, 2 a paused one and 3 a running one; 0 matches none of these
// states. So "ssh" in state 4 fails only under 3. The unreadable state fails even under 0, because
// it is an error and not a match. In the last row the machine name is two backslashes and DB01
// between blanks, and still has to lead to db01; otherwise the text would be kNoManager.
TEST_F(ServiceProbeTest, StateTable) {
  struct Case {
    const char* machine;
    const char* service;
    int failcon;
    int result;
    std::string lastError;
  } cases[] = {
      // running
      {"", "ssh", 0, 0, kUnchanged},
      {"", "ssh", 1, 0, kUnchanged},
      {"", "ssh", 2, 0, kUnchanged},
      {"", "ssh", 3, 1, "The service was started"},
      // stopped
      {"", "cron", 0, 0, kUnchanged},
      {"", "cron", 1, 1, "The service was stopped"},
      {"", "cron", 3, 0, kUnchanged},
      // paused
      {"", "frozen", 1, 0, kUnchanged},
      {"", "frozen", 2, 1, "The service was paused"},
      // found through the display name in any letter case, with blanks around it
      {"", "openbsd secure shell server", 3, 1, "The service was started"},
      {"", "  REGULAR BACKGROUND PROGRAM PROCESSING DAEMON ", 1, 1, "The service was stopped"},
      // a state that cannot be read
      {"", "odd", 0, 1, "An unspecified error occured while performing the service test"},
      // another machine, named with blanks and backslashes
      {"db01", "PostgreSQL RDBMS", 3, 1, "The service was started"},
      {" \\\\DB01 ", "postgresql", 1, 0, kUnchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " failcon " + std::to_string(c.failcon));
    const Outcome o = Run(c.machine, c.service, c.failcon);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.lastError, c.lastError);
  }
}

// A service on its way to a state does not count as being in it: "starting" passes under condition
// 3 and "stopping" under condition 1. Four services under four conditions make 16 runs.
TEST_F(ServiceProbeTest, PendingStatesPassUnderEveryCondition) {
  for (const char* service : {"starting", "stopping", "thawing", "freezing"}) {
    for (int failcon = 0; failcon <= 3; ++failcon) {
      SCOPED_TRACE(std::string(service) + " failcon " + std::to_string(failcon));
      const Outcome o = Run("", service, failcon);
      EXPECT_EQ(o.result, 0);
      EXPECT_EQ(o.lastError, kUnchanged);
    }
  }
}

// Condition 0 is included because it passes any service whose state can be read; not finding the
// service or the machine must fail even then. The two texts tell which of them was missing.
TEST_F(ServiceProbeTest, MissingServiceOrMachineFailsUnderEveryCondition) {
  for (int failcon = 0; failcon <= 3; ++failcon) {
    SCOPED_TRACE(failcon);
    Outcome o = Run("", "no-such-service", failcon);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.lastError, kNoService);
    o = Run("unreachable-host", "ssh", failcon);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.lastError, kNoManager);
  }
}

// Both services match "twin service" without regard to letter case, and the one added later
// decides: 4, not 1.
TEST_F(ServiceProbeTest, LastServiceWithTheDisplayNameWins) {
  manager_.AddService("", "first", "Twin Service", 1);
  manager_.AddService("", "second", "TWIN SERVICE", 4);
  EXPECT_EQ(QueryServiceState(manager_, "", "twin service"), 4);
  // A key name that is also someone's display name: the display name decides.
  manager_.AddService("", "alias", "cron", 7);
  // The service with the key name "cron" is in state 1, so 7 can only come from the one displayed
  // as "cron".
  EXPECT_EQ(QueryServiceState(manager_, "", "cron"), 7);
}

TEST_F(ServiceProbeTest, ManagerThatThrowsIsAnUnspecifiedError) {
  // Both look-up calls throw, so the exception reaches the probe whichever it makes first. The
  // probe has to catch it and answer with code 1 and the general error text.
  struct Throwing final : ServiceManager {
    bool ListServices(const std::string&, std::vector<ServiceEntry>&) override { throw std::runtime_error("bus"); }
    int QueryState(const std::string&, const std::string&) override { throw std::runtime_error("bus"); }
    std::string StartService(const std::string&) override { return {}; }
    std::string StopService(const std::string&) override { return {}; }
  } throwing;
  TServerConnection test(engine_);
  test.Update([](TestFields& f) {
    f.SERVICE_NAME = "ssh";
    f.FAILCON = 1;
  });
  EXPECT_EQ(ServiceTest(test, throwing), 1);
  EXPECT_EQ(test.Get().LAST_ERROR, "An unspecified error occured while performing the service test");
}

TEST_F(ServiceProbeTest, NoServiceManagerFails) {
  TestFields fields;
  fields.SERVICE_NAME = "ssh";
  // Called directly because the helper needs a manager to refer to; a default environment has
  // none. The probe must notice this before using the pointer and say so in its detail.
  const ProbeResult result = ServiceProbe(ProbeRequest{fields, nullptr}, ProbeEnvironment{});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.detail, "No service manager is available.");
}

}  // namespace
}  // namespace orl
