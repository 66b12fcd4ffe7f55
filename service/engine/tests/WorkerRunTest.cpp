/*
 * Hands tests to pool workers and checks what a run leaves in the record, the database and the
 * worker's snapshot. The probe is replaced by a scripted function that returns a status, writes
 * the result fields and moves the fake clock, so durations and timestamps are known exactly. A
 * worker is first acquired for a test's GUID, then given the record, and the fixture waits for
 * idleness before it looks at results. Tests that need to look into a running test hold it with
 * latches. The last group stops the pool with a worker in its start delay, in a hanging call, in a
 * short run or waiting for the main thread.
 */
#include <gtest/gtest.h>

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/DateTime.h"
#include "service/core/TTestAction.h"
#include "service/engine/TestScheduler.h"
#include "service/engine/tests/EngineTestSupport.h"

namespace orl {
namespace {

using testing::EngineFixture;
using testing::Latch;

// The helpers query the database through clients of their own, so the checks see what was really
// stored and not what the record in memory says.
class WorkerRunTest : public EngineFixture {
 protected:
  // Hands the test to a worker as the scheduler does and waits until the run has ended.
  void RunOnce(const std::shared_ptr<TServerConnection>& test, bool suppressActions = false) {
    // Acquiring reserves the worker for this GUID; the run itself begins with the hand-over.
    auto worker = pool->AcquireWorker(test->GUID());
    ASSERT_TRUE(worker);
    worker->HandOver(test, suppressActions, settings);
    ASSERT_TRUE(WaitIdle());
  }
  // The runner returns status and writes lastError; the run takes runMs milliseconds of the clock.
  void Script(int status, const std::string& lastError = "none.", int runMs = 250, double resultValue = 7.5) {
    // The arguments are captured by value because the function runs later on a worker's thread,
    // after this helper has returned.
    services.SetRun([=, this](TServerConnection& t, const TSettings&, int) {
      // The clock moves inside the run, so the worker measures exactly runMs between start and
      // end.
      clock.AdvanceSeconds(runMs / 1000.0);
      t.Update([&](TestFields& f) {
        f.LAST_ERROR = lastError;
        f.RESULT_VALUE = resultValue;
      });
      return status;
    });
  }
  std::vector<double> Values(const std::string& guid) {
    TDBClient db;
    db.Connect(engine);
    // Ordering by rowid gives the values in the order in which they were inserted.
    auto st = db.Prepare("SELECT VALUE FROM TEST_DATA WHERE GUID = :GUID ORDER BY rowid");
    st.Bind("GUID", guid);
    std::vector<double> v;
    // A NULL value (a failed run) reads as NaN.
    while (st.Step()) v.push_back(st.IsNull(0) ? std::numeric_limits<double>::quiet_NaN() : st.Double(0));
    return v;
  }
  struct Event {
    int status, previous;
    std::string text;
    double when;
  };
  std::vector<Event> Events(const std::string& guid) {
    TDBClient db;
    db.Connect(engine);
    auto st = db.Prepare(
        "SELECT STATUS, PREVIOUS_STATUS, LAST_ERROR, EVENT_TIMESTAMP FROM TEST_EVENT WHERE GUID = :GUID ORDER BY rowid");
    st.Bind("GUID", guid);
    std::vector<Event> v;
    while (st.Step()) v.push_back({st.Int(0), st.Int(1), st.Text(2), st.Double(3)});
    return v;
  }
  // Loads the row into a separate record that shares nothing with the tested one except the GUID,
  // so unsaved changes in memory cannot hide a missing store.
  TestFields Stored(const std::string& guid) {
    TServerConnection fresh(engine);
    fresh.Update([&](TestFields& f) { f.GUID = guid; });
    fresh.LoadFromDB();
    return fresh.Get();
  }
};

TEST_F(WorkerRunTest, MeasuredValuePerKind) {
  struct Case {
    int kind;
    int status;
    bool hasValue;
    double value;
  };
  // The run takes 250 ms; RESULT_VALUE is 7.5; PING_TIMEOUT is 1500. A failed run of a timed kind
  // stores no value (NaN here): it answered in no time at all.
  constexpr double kFailed = std::numeric_limits<double>::quiet_NaN();
  // Three groups show here. Kinds 0 and 7 store RESULT_VALUE, kind 7 even when the run failed;
  // kinds 3, 4, 6 and 8 to 13 store the duration, or NULL after a failure; the others store no row
  // at all.
  const Case cases[] = {
      {0, 0, true, 7.5},    {1, 0, false, 0},     {2, 0, false, 0},     {3, 0, true, 250},  {4, 1, true, kFailed},
      {4, 0, true, 250},    {5, 0, false, 0},     {6, 0, true, 250},    {7, 1, true, 7.5},  {8, 0, true, 250},
      {8, 1, true, kFailed}, {9, 0, true, 250},   {10, 0, true, 250},   {11, 0, true, 250}, {12, 1, true, kFailed},
      {13, 0, true, 250},
      {14, 0, false, 0},    {15, 1, false, 0},    {16, 0, false, 0},    {17, 0, false, 0},  {18, 0, false, 0},
      {19, 0, false, 0},    {20, 0, false, 0},
  };
  for (const auto& c : cases) {
    auto test = AddTest(c.kind);
    Script(c.status);
    const double start = clock.Now();
    RunOnce(test);
    const auto values = Values(test->GUID());
    ASSERT_EQ(values.size(), c.hasValue ? 1u : 0u) << "kind " << c.kind;
    if (c.hasValue) {
      // NaN compares unequal to everything, itself included, so it needs a check of its own.
      if (std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(values[0])) << "kind " << c.kind << ": a failure, not " << values[0];
      } else {
        EXPECT_NEAR(values[0], c.value, 1e-3) << "kind " << c.kind;
      }
      TDBClient db;
      db.Connect(engine);
      auto st = db.Prepare("SELECT DATA_TIMESTAMP FROM TEST_DATA WHERE GUID = :GUID");
      st.Bind("GUID", test->GUID());
      ASSERT_TRUE(st.Step());
      // The run starts at start and takes 250 ms, so the timestamp must be a quarter of a second
      // later; the start time would miss the tolerance of one millisecond.
      EXPECT_NEAR(st.Double(0), start + 0.25 * kOneSecond, kOneMillisecond) << "stored with the end of the run";
    }
  }
}

TEST_F(WorkerRunTest, CountersDatesAndTheRunOfEqualResults) {
  auto test = AddTest(12);  // TESTS_SINCE_CHANGE 1000 after a reset, STATUS 0, 1 of 1 passed
  const double start = clock.Now();
  Script(0);
  RunOnce(test);
  auto f = test->Get();
  EXPECT_EQ(f.STATUS, 0);
  // An equal result extends the count from 1000 to 1001; the change to failure below restarts it
  // at 1.
  EXPECT_EQ(f.TESTS_SINCE_CHANGE, 1001);
  EXPECT_EQ(f.TOTAL_TESTS, 2);
  EXPECT_EQ(f.TOTAL_SUCCESSFUL_TESTS, 2);
  EXPECT_DOUBLE_EQ(f.MONITORING_STARTED, start);
  EXPECT_DOUBLE_EQ(f.LAST_TESTED, start);

  const double second = clock.Now();
  Script(1, "refused");
  RunOnce(test);
  f = test->Get();
  EXPECT_EQ(f.STATUS, 1);
  EXPECT_EQ(f.TESTS_SINCE_CHANGE, 1);
  EXPECT_EQ(f.PREVIOUS_STATUS, 0);
  EXPECT_EQ(f.TOTAL_TESTS, 3);
  EXPECT_EQ(f.TOTAL_SUCCESSFUL_TESTS, 2);
  EXPECT_DOUBLE_EQ(f.MONITORING_STARTED, start) << "set only once";
  EXPECT_DOUBLE_EQ(f.LAST_TESTED, second);

  // The script still fails, so this is the second failure in a row and the third run in all.
  RunOnce(test);
  EXPECT_EQ(test->Get().TESTS_SINCE_CHANGE, 2);

  // Step 12: the row holds what memory holds.
  const auto stored = Stored(test->GUID());
  EXPECT_EQ(stored.TESTS_SINCE_CHANGE, 2);
  // One counted test at the beginning plus three runs.
  EXPECT_EQ(stored.TOTAL_TESTS, 4);
  EXPECT_EQ(stored.STATUS, 1);
  EXPECT_EQ(stored.PREVIOUS_STATUS, 0);
  // f was read after the second run. The third began when the second ended, 250 ms after the time
  // that f holds.
  EXPECT_DOUBLE_EQ(stored.LAST_TESTED, f.LAST_TESTED + 0.25 * kOneSecond);
  // The store at the end of the run clears the mark for unsaved changes.
  EXPECT_FALSE(test->Modified());
}

TEST_F(WorkerRunTest, OneEventPerChangeOfState) {
  auto test = AddTest(12);
  Script(0);
  RunOnce(test);  // 0 -> 0
  EXPECT_TRUE(Events(test->GUID()).empty());
  // The next run starts at the present clock time and takes 250 ms; its event must carry the end
  // of the run.
  const double failEnd = clock.Now() + 0.25 * kOneSecond;
  Script(1, "Connection refused <a href=\"x\">search</a>");
  RunOnce(test);  // 0 -> 2 (no action waits)
  RunOnce(test);  // 2 -> 2
  Script(0);
  RunOnce(test);  // 2 -> 0
  const auto events = Events(test->GUID());
  // Four runs give two events, since the first and third leave the state as it was.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].status, 2);
  EXPECT_EQ(events[0].previous, 0);
  EXPECT_NEAR(events[0].when, failEnd, kOneMillisecond);
  EXPECT_EQ(events[1].status, 0);
  EXPECT_EQ(events[1].previous, 2);
  EXPECT_EQ(events[1].text, "none.");
}

TEST_F(WorkerRunTest, PendingNotificationIsAStateOfItsOwn) {
  auto test = AddTest(12);
  auto action = std::make_shared<TTestAction>(&engine);
  action->Update([](ActionFields& a) {
    a.CONDITION = true;  // failure action
    // The first failure makes the count of equal results 1, below 2, so the state is 1. The second
    // reaches 2 and the state becomes 2, although STATUS is 1 both times.
    a.REPEAT_COUNT = 2;
  });
  test->AddAction(action);
  Script(1, "down");
  RunOnce(test);  // 0 -> 1: failed once, the action waits for its second failure
  RunOnce(test);  // 1 -> 2
  const auto events = Events(test->GUID());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].status, 1);
  EXPECT_EQ(events[0].previous, 0);
  EXPECT_EQ(events[1].status, 2);
  EXPECT_EQ(events[1].previous, 1);
  EXPECT_EQ(events[1].text, "down");
}

TEST_F(WorkerRunTest, StatusAndItsRunAreWrittenTogetherBeforeTheStores) {
  // A test that passed for long fails once; its fail action waits for a second failure. While the
  // worker waits for the main thread to store the value, the record must already say "pending"
  // (STATUS 1 with TESTS_SINCE_CHANGE 1), never "down" (STATUS 1 with the old run of 1000 passes).
  auto test = AddTest(12);
  auto action = std::make_shared<TTestAction>(&engine);
  action->Update([](ActionFields& a) {
    a.CONDITION = true;
    a.REPEAT_COUNT = 2;
  });
  test->AddAction(action);
  Script(1, "down");
  Latch blocking, release;
  std::thread mainBusy([&] {
    // Work given to the queue is carried out by the main thread, so this task keeps that thread
    // occupied until release opens.
    queue.Run([&] {
      blocking.Open();
      release.Wait();
    });
  });
  blocking.Wait();  // the main thread is busy: the worker's first store will wait
  auto worker = pool->AcquireWorker(test->GUID());
  ASSERT_TRUE(worker);
  worker->HandOver(test, false, settings);
  TestFields seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for the new status while the store is held up, for at most ten seconds so that a run
  // which does not set it fails the test and does not hang it.
  do {
    seen = test->Get();
    if (seen.STATUS == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  // Both are read before release opens; later the store would be done and the moment in question
  // over.
  const int state = test->GetConnectionStatus();
  const bool down = test->DependencyIsDown();
  release.Open();
  mainBusy.join();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(seen.STATUS, 1);
  EXPECT_EQ(seen.TESTS_SINCE_CHANGE, 1);
  EXPECT_EQ(seen.PREVIOUS_STATUS, 0);
  EXPECT_EQ(seen.TOTAL_TESTS, 2);
  EXPECT_EQ(state, 1) << "pending, not failed";
  EXPECT_FALSE(down);
}

TEST_F(WorkerRunTest, LastMessageActionsAndSuppression) {
  auto test = AddTest(12);
  Script(1, "timed out");
  services.SetActions([](TServerConnection&, const TSettings&, std::string& message) {
    message = "Mail action failed, error no server";
  });
  // With actions suppressed the run's own error text remains as the message.
  RunOnce(test, /*suppressActions=*/true);
  EXPECT_TRUE(services.ActionRuns().empty());
  ASSERT_EQ(pool->Snapshot().size(), 1u);
  EXPECT_EQ(pool->Snapshot()[0].LastMessage, "timed out");

  RunOnce(test, false);
  EXPECT_EQ(services.ActionRuns().size(), 1u);
  // The action's message replaces "timed out", because the actions run after the result is known.
  EXPECT_EQ(pool->Snapshot()[0].LastMessage, "Mail action failed, error no server");

  // A run that wrote nothing leaves the message cleared by the hand-over.
  Script(0);
  // Without scripted actions nothing else sets a message. The record's LAST_ERROR is "none." after
  // this run, and that text does not appear as a message.
  services.SetActions(nullptr);
  RunOnce(test, false);
  EXPECT_EQ(pool->Snapshot()[0].LastMessage, "");
}

TEST_F(WorkerRunTest, AccountSwitchOnlyForTheKindsThatUseIt) {
  struct Case {
    const char* what;
    int kind;
    std::string user;
    std::string defaultUser;
    std::vector<std::string> calls;
  };
  // The test's own user comes first and the default is taken when that is empty. A default of
  // blanks counts as no account, yet " admin " is passed on with its blanks. The expected calls
  // also show that a switch is followed by its revert.
  const std::vector<Case> cases = {
      {"disk space with the test's account", 0, "ops", "", {"LogOnAs(ops,pw)", "RevertLogOn"}},
      {"service test with the default account", 5, "", " admin ", {"LogOnAs( admin ,dpw)", "RevertLogOn"}},
      {"event log: test's account before the default", 1, "ops", "admin", {"LogOnAs(ops,pw)", "RevertLogOn"}},
      {"blank default account: no switch", 2, "", "   ", {}},
      {"TCP never switches", 12, "ops", "admin", {}},
      {"performance counter", 7, "", "admin", {"LogOnAs(admin,dpw)", "RevertLogOn"}},
  };
  for (const auto& c : cases) {
    auto test = AddTest(c.kind);
    test->Update([&](TestFields& f) {
      f.USERNAME = c.user;
      f.PASSWORD = "pw";
    });
    settings.DefaultLogOnAs = c.defaultUser;
    settings.DefaultLogOnAsPassword = "dpw";
    // Removes the calls of the previous case, which would otherwise be compared again.
    services.accounts.Clear();
    Script(0);
    RunOnce(test);
    EXPECT_EQ(services.accounts.Calls(), c.calls) << c.what;
  }
}

TEST_F(WorkerRunTest, ErrorInARunBecomesThreadExceptionAndTheWorkerGoesOn) {
  auto test = AddTest(0);
  // Kind 0 with a user name switches the account, so there is something to revert when the probe
  // throws.
  test->Update([](TestFields& f) { f.USERNAME = "ops"; });
  services.SetRun([](TServerConnection&, const TSettings&, int) -> int { throw std::runtime_error("probe crashed"); });
  RunOnce(test);
  auto info = pool->Snapshot().at(0);
  EXPECT_EQ(info.LastMessage, "Thread Exception: probe crashed");
  EXPECT_TRUE(info.Idle);
  EXPECT_FALSE(info.Busy);
  EXPECT_TRUE(info.TestGUID.empty());
  EXPECT_FALSE(services.accounts.AnyThreadSwitched()) << "the account is reverted after an error too";
  // The record starts with one counted test, and the failed run must not add to it.
  EXPECT_EQ(test->Get().TOTAL_TESTS, 1) << "the run ended before its counters";

  Script(0);
  RunOnce(test);
  EXPECT_EQ(test->Get().TOTAL_TESTS, 2);
  // The second run used the same worker, so the exception did not end its thread.
  EXPECT_EQ(pool->Size(), 1u);
}

TEST_F(WorkerRunTest, SnapshotShowsTheRunningTest) {
  auto test = AddTest(12, "web server");
  Latch release, started;
  services.SetRun([&](TServerConnection& t, const TSettings&, int sequence) {
    // Only the low 16 bits are examined, so a number such as 65536 would fail although it is not
    // 0.
    EXPECT_NE(sequence & 0xFFFF, 0) << "a worker passes a sequence number that is not 0";
    started.Open();
    release.Wait();
    t.Update([](TestFields& f) { f.LAST_ERROR = "none."; });
    return 0;
  });
  auto worker = pool->AcquireWorker(test->GUID());
  ASSERT_TRUE(worker);
  // A second request for the same GUID gets no worker while the first holds it. This is what keeps
  // a test from running twice at once.
  EXPECT_FALSE(pool->AcquireWorker(test->GUID())) << "reserved for this test already";
  worker->HandOver(test, false, settings);
  // Without this wait the snapshot could be taken before the worker has entered the run.
  started.Wait();
  auto info = pool->Snapshot().at(0);
  EXPECT_TRUE(info.Busy);
  EXPECT_FALSE(info.Idle);
  EXPECT_EQ(info.TestGUID, test->GUID());
  EXPECT_EQ(info.TestName, "web server");
  release.Open();
  ASSERT_TRUE(WaitIdle());
  info = pool->Snapshot().at(0);
  EXPECT_TRUE(info.Idle);
  EXPECT_TRUE(info.TestName.empty());
}

// Measured with the real steady clock, since the delay is a real wait and the fake clock does not
// move during it.
TEST_F(WorkerRunTest, RunStartsAfterTheStartDelay) {
  WorkerPoolOptions options = FastOptions();
  options.startDelay = std::chrono::milliseconds(100);
  MakePool(options);
  auto test = AddTest(12);
  std::chrono::steady_clock::time_point began;
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    began = std::chrono::steady_clock::now();
    t.Update([](TestFields& f) { f.LAST_ERROR = "none."; });
    return 0;
  });
  for (int round = 0; round < 2; ++round) {  // a new worker and a reused one
    // Taken before the worker is acquired, so the measured gap includes the hand-over and can only
    // exceed the delay.
    const auto handed = std::chrono::steady_clock::now();
    RunOnce(test);
    EXPECT_GE(began - handed, std::chrono::milliseconds(100)) << "round " << round;
  }
  // One worker after two rounds confirms that the second round reused the first one.
  EXPECT_EQ(pool->Size(), 1u);
}

TEST_F(WorkerRunTest, TestDeletedDuringItsRunLeavesNoRows) {
  auto test = AddTest(12);
  // Observes the record without keeping it alive, which shows when the last owner lets go.
  std::weak_ptr<TServerConnection> watch = test;
  const std::string guid = test->GUID();
  Latch release, started;
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    started.Open();
    release.Wait();
    t.Update([](TestFields& f) { f.LAST_ERROR = "refused"; });
    return 1;  // a change of state: a value, an event and a store would follow
  });
  auto worker = pool->AcquireWorker(guid);
  worker->HandOver(test, false, settings);
  started.Wait();
  // The web interface deletes the test meanwhile and lets go of it.
  ASSERT_TRUE(list.Remove(test));
  test->RemoveFromDB();
  // The list and this test have both given up the record, so the worker's reference is the one
  // that keeps it valid until the run ends.
  test.reset();
  EXPECT_FALSE(watch.expired()) << "the worker still holds the record";
  release.Open();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(watch.expired()) << "released after the run";
  // The store at the end of the run must not bring the deleted row back, and neither the value nor
  // the event may be added for a GUID that is gone.
  EXPECT_EQ(Count("SELECT count(*) FROM TEST WHERE GUID = :GUID", guid), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID", guid), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_EVENT WHERE GUID = :GUID", guid), 0);
}

TEST_F(WorkerRunTest, RealTcpConnectToALoopbackListener) {
  // Port 0 lets the system choose a free port, which is then read back, so the test does not
  // collide with other listeners.
  Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
  const int port = listener.address().port();
  auto test = AddTest(12, "tcp");
  test->Update([&](TestFields& f) { f.PORT = port; });
  // A TCP test as the runner makes it: a connect within a time limit, its time measured by the clock.
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    // Works on a copy of the fields, so the connection attempt does not hold up other users of the
    // record.
    const auto f = t.Get();
    std::string error = "none.";
    int result = 0;
    try {
      Poco::Net::StreamSocket s;
      s.connect(Poco::Net::SocketAddress(f.ADDRESS, static_cast<Poco::UInt16>(f.PORT)), Poco::Timespan(2, 0));
    } catch (const Poco::Exception& e) {
      error = e.displayText();
      result = 1;
    }
    // The fake clock does not follow the real connection time, so it is moved by hand; 0.012
    // seconds is the value of 12 expected below.
    clock.AdvanceSeconds(0.012);
    t.Update([&](TestFields& x) { x.LAST_ERROR = error; });
    return result;
  });
  RunOnce(test);
  EXPECT_EQ(test->Get().STATUS, 0);
  // The port stays in the record, so the second run connects to the same address and is refused.
  listener.close();
  RunOnce(test);  // nobody listens any more
  const auto f = test->Get();
  EXPECT_EQ(f.STATUS, 1);
  EXPECT_EQ(f.TOTAL_TESTS, 3);
  EXPECT_EQ(f.TOTAL_SUCCESSFUL_TESTS, 2);
  EXPECT_EQ(f.TESTS_SINCE_CHANGE, 1);
  const auto values = Values(test->GUID());
  // The failed run has a row too, but with NULL for its value, so just the first one is compared
  // with a number.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_NEAR(values[0], 12, 1e-3);
  const auto events = Events(test->GUID());
  ASSERT_EQ(events.size(), 1u);
  // No action is waiting for a further failure, so a single failed run leads straight to state 2.
  EXPECT_EQ(events[0].status, 2);
  EXPECT_NE(events[0].text.find("refused"), std::string::npos) << events[0].text;
  EXPECT_EQ(Stored(test->GUID()).TOTAL_TESTS, 3);
}

// ---- Stop ----

TEST_F(WorkerRunTest, NoTestStartsOnceTheStopBegins) {
  WorkerPoolOptions options = FastOptions();
  // Long enough for the stop to begin while the worker is still waiting to start the run.
  options.startDelay = std::chrono::milliseconds(300);
  MakePool(options);
  auto test = AddTest(12);
  auto worker = pool->AcquireWorker(test->GUID());
  worker->HandOver(test, false, settings);  // waits out its start delay
  pool->BeginStop();
  // Once the stop has begun, no worker is given out, not even for a GUID that none is reserved
  // for.
  EXPECT_FALSE(pool->AcquireWorker(NewGuid()));
  // The result is the number of workers still running when the grace is over; 0 means that the
  // waiting worker ended without its run.
  EXPECT_EQ(pool->Stop(), 0u);
  EXPECT_EQ(services.RunCount(), 0u);
}

TEST_F(WorkerRunTest, StopDoesNotWaitLongerThanTheGraceForABlockedWorker) {
  WorkerPoolOptions options = FastOptions();
  options.stopGrace = std::chrono::milliseconds(200);
  MakePool(options);
  auto test = AddTest(12);
  const std::string guid = test->GUID();
  Latch release, started;
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    started.Open();
    release.Wait();  // a network call that hangs
    t.Update([](TestFields& f) { f.LAST_ERROR = "late"; });
    return 1;
  });
  auto worker = pool->AcquireWorker(guid);
  // Expires when the worker's last owner lets go, which tells the test that the thread is done.
  std::weak_ptr<TConnectionThread> watch = worker;
  worker->HandOver(test, false, settings);
  // The test's own reference would keep the object alive and make the wait at the end endless.
  worker.reset();
  started.Wait();
  EXPECT_EQ(pool->Stop(), 1u) << "the blocked worker is left running";
  // The pool is destroyed while the worker is still blocked, so the worker must manage without it
  // from here on.
  pool.reset();
  // The engine may shut down now; the worker, once its call returns, stores nothing.
  release.Open();
  while (!watch.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The worker is gone by now, so a late store would already have happened. The run returned 1, a
  // change of state, which would normally write both a value and an event.
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID", guid), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_EVENT WHERE GUID = :GUID", guid), 0);
  // The stored counter still has its first value of 1, so the late result was not saved either.
  EXPECT_EQ(Stored(guid).TOTAL_TESTS, 1);
}

TEST_F(WorkerRunTest, RunFinishingWithinTheGraceIsStored) {
  auto test = AddTest(12);
  Latch started;
  services.SetRun([&](TServerConnection& t, const TSettings&, int) {
    started.Open();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t.Update([](TestFields& f) { f.LAST_ERROR = "none."; });
    return 0;
  });
  auto worker = pool->AcquireWorker(test->GUID());
  worker->HandOver(test, false, settings);
  // Makes sure that the run is under way; a stop during the start delay would cancel it and store
  // nothing.
  started.Wait();
  EXPECT_EQ(pool->Stop(), 0u);
  // A run that ends within the grace is saved in full: the counter goes from 1 to 2.
  EXPECT_EQ(Stored(test->GUID()).TOTAL_TESTS, 2);
}

TEST_F(WorkerRunTest, StopWhileWorkersWaitOnAnUnservedMainThread) {
  // The main thread has stopped serving but not closed the queue yet: the workers' stores wait.
  server.StopServing();
  WorkerPoolOptions options = FastOptions();
  options.stopGrace = std::chrono::milliseconds(200);
  MakePool(options);
  auto test = AddTest(12);
  const std::string guid = test->GUID();
  // A failed run changes the state, so the worker has results to store and must ask the main
  // thread for it.
  Script(1, "refused");
  auto worker = pool->AcquireWorker(guid);
  std::weak_ptr<TConnectionThread> watch = worker;
  worker->HandOver(test, false, settings);
  worker.reset();
  // The stop must find a worker that has already run its test and not one that it can still cancel
  // in its start delay.
  ASSERT_TRUE(services.WaitForRuns(1));
  EXPECT_EQ(pool->Stop(), 1u);  // returns although a worker waits for the main thread
  pool.reset();
  // Closing releases the waiting worker, so its thread can end and the weak pointer can expire. It
  // comes after the stop, whose result of 1 depends on the worker still being stuck.
  queue.Close();  // the waiting store now runs on the worker's thread, and is refused
  while (!watch.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Count("SELECT count(*) FROM TEST_DATA WHERE GUID = :GUID", guid), 0);
  // The stored record keeps its original count, although the probe itself ran to its end.
  EXPECT_EQ(Stored(guid).TOTAL_TESTS, 1);
}

}  // namespace
}  // namespace orl
