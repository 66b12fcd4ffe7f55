#include "service/engine/TConnectionThread.h"

#include "service/engine/MaintenanceCalendar.h"

#include <exception>
#include <limits>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/TestKindTable.h"
#include "common/ThreadStack.h"
#include "common/VTConstants.h"
#include "service/core/TServerConnection.h"
#include "service/engine/MainThreadQueue.h"
#include "service/engine/PauseSleeper.h"
#include "service/engine/TestRunServices.h"
#include "service/platform/Impersonation.h"

namespace orl {
namespace {

constexpr const char* kNothingWritten = "none.";

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The account switch of steps 2 and 5 of a run. Reverts exactly when it switched, also when the run
// ends with an error, so a worker thread never keeps a test's identity into its next run.
class AccountSwitch {
 public:
  explicit AccountSwitch(Impersonation& accounts) : accounts_(accounts) {}
  ~AccountSwitch() { Revert(); }
  AccountSwitch(const AccountSwitch&) = delete;
  AccountSwitch& operator=(const AccountSwitch&) = delete;

  void LogOn(int kind, const std::string& user, const std::string& password, const TSettings& settings) {
    if (!KindRunsUnderAccount(kind)) return;
    if (!user.empty()) {
      switched_ = true;
      accounts_.LogOnAs(user, password);
    } else if (!Trimmed(settings.DefaultLogOnAs).empty()) {
      switched_ = true;
      accounts_.LogOnAs(settings.DefaultLogOnAs, settings.DefaultLogOnAsPassword);
    }
  }
  void Revert() {
    if (!switched_) return;
    switched_ = false;
    try {
      accounts_.RevertLogOn();
    } catch (...) {
      // The switch reports nothing; the thread keeps whatever identity it has.
    }
  }

 private:
  Impersonation& accounts_;
  bool switched_ = false;
};

}  // namespace

// ---- Shared ----

bool TConnectionThread::Shared::EnterStore() {
  std::lock_guard g(mu_);
  if (abandoned_) return false;
  ++storing_;
  return true;
}

void TConnectionThread::Shared::LeaveStore() {
  std::lock_guard g(mu_);
  if (--storing_ == 0) cv_.notify_all();
}

void TConnectionThread::Shared::Abandon() {
  std::unique_lock g(mu_);
  abandoned_ = true;
  cv_.wait(g, [this] { return storing_ == 0; });
}

bool TConnectionThread::Shared::Abandoned() const {
  std::lock_guard g(mu_);
  return abandoned_;
}

void TConnectionThread::Shared::NotifyIdle() {
  {
    std::lock_guard g(mu_);
    ++idleGeneration_;
  }
  idleCv_.notify_all();
}

unsigned long TConnectionThread::Shared::IdleGeneration() const {
  std::lock_guard g(mu_);
  return idleGeneration_;
}

void TConnectionThread::Shared::WaitForIdle(unsigned long seen, std::chrono::steady_clock::time_point until) {
  std::unique_lock g(mu_);
  idleCv_.wait_until(g, until, [&] { return idleGeneration_ != seen; });
}

void TConnectionThread::Shared::ThreadStarted() {
  std::lock_guard g(mu_);
  ++live_;
}

void TConnectionThread::Shared::ThreadEnded() {
  std::lock_guard g(mu_);
  if (--live_ == 0) cv_.notify_all();
}

bool TConnectionThread::Shared::WaitForThreads(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock g(mu_);
  return cv_.wait_until(g, deadline, [this] { return live_ == 0; });
}

// ---- TConnectionThread ----

TConnectionThread::TConnectionThread(std::shared_ptr<Shared> shared, int number)
    : shared_(std::move(shared)), number_(number) {}

TConnectionThread::~TConnectionThread() {
  // Normally joined or detached by the pool's stop; a worker that was never stopped is let go.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else {
      RequestStop();
      thread_.join();
    }
  }
}

std::shared_ptr<TConnectionThread> TConnectionThread::Start(std::shared_ptr<Shared> shared, int number) {
  std::shared_ptr<TConnectionThread> worker(new TConnectionThread(std::move(shared), number));
  worker->shared_->ThreadStarted();
  // The thread holds its own object: it lives until the thread function has returned.
  worker->thread_ = std::thread([self = worker] {
    self->Loop();
    auto shared = self->shared_;
    {
      std::lock_guard g(self->mu_);
      self->ended_ = true;
    }
    shared->ThreadEnded();
  });
  return worker;
}

bool TConnectionThread::IsIdle() const {
  std::lock_guard g(mu_);
  return phase_ == Phase::kWaiting && !busy_ && !stop_;
}

bool TConnectionThread::Runs(const std::string& guid) const {
  std::lock_guard g(mu_);
  return phase_ != Phase::kWaiting && testGuid_ == guid;
}

bool TConnectionThread::TryReserve(const std::string& guid) {
  std::lock_guard g(mu_);
  if (phase_ != Phase::kWaiting || busy_ || stop_ || ended_) return false;
  phase_ = Phase::kReserved;
  testGuid_ = guid;
  testName_.clear();
  lastMessage_.clear();
  return true;
}

void TConnectionThread::HandOver(std::shared_ptr<TServerConnection> test, bool suppressActions, TSettings settings) {
  const std::string name = test ? test->Read([](const TestFields& t) { return t.NAME; }) : std::string();
  {
    std::lock_guard g(mu_);
    if (phase_ != Phase::kReserved) return;
    test_ = std::move(test);
    suppressActions_ = suppressActions;
    settings_ = std::move(settings);
    testName_ = name;
    phase_ = Phase::kAssigned;
  }
  cv_.notify_all();
}

void TConnectionThread::CancelReservation() {
  std::lock_guard g(mu_);
  if (phase_ != Phase::kReserved) return;
  phase_ = Phase::kWaiting;
  testGuid_.clear();
  testName_.clear();
}

void TConnectionThread::RequestStop() {
  {
    std::lock_guard g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
}

bool TConnectionThread::Ended() const {
  std::lock_guard g(mu_);
  return ended_;
}

void TConnectionThread::JoinOrDetach() {
  if (!thread_.joinable()) return;
  if (Ended()) thread_.join();
  else thread_.detach();
}

WorkerInfo TConnectionThread::Info() const {
  std::lock_guard g(mu_);
  WorkerInfo info;
  info.Busy = busy_;
  info.Idle = phase_ == Phase::kWaiting && !busy_;
  if (phase_ != Phase::kWaiting) {
    info.TestGUID = testGuid_;
    info.TestName = testName_;
  }
  info.LastMessage = lastMessage_;
  return info;
}

std::string TConnectionThread::LastMessage() const {
  std::lock_guard g(mu_);
  return lastMessage_;
}

void TConnectionThread::SetLastMessage(const std::string& text) {
  std::lock_guard g(mu_);
  lastMessage_ = text;
}

void TConnectionThread::Loop() {
  for (;;) {
    std::shared_ptr<TServerConnection> test;
    bool suppressActions = false;
    TSettings settings;
    {
      std::unique_lock g(mu_);
      // Idle for a while, the stack of its deepest run goes back: the pool never shrinks.
      WaitGivingBackStack(cv_, g, [this] { return stop_ || phase_ == Phase::kAssigned; });
      // When woken, wait the start delay; a stop meanwhile drops the test unstarted.
      const auto delay = shared_->StartDelay();
      if (!stop_ && delay.count() > 0) {
        g.unlock();
        shared_->sleeper.Sleep(delay);
        g.lock();
      }
      if (stop_) {
        test_.reset();
        phase_ = Phase::kWaiting;
        testGuid_.clear();
        testName_.clear();
        return;
      }
      phase_ = Phase::kRunning;
      busy_ = true;
      test = test_;
      suppressActions = suppressActions_;
      settings = std::move(settings_);  // an idle worker keeps no copy of the settings
    }
    if (test) Run(test, suppressActions, settings);
    {
      // 13. Release the test, clear Busy and wait for the next assignment.
      std::lock_guard g(mu_);
      test_.reset();
      busy_ = false;
      phase_ = Phase::kWaiting;
      testGuid_.clear();
      testName_.clear();
    }
    shared_->NotifyIdle();  // a pass waiting for a free worker may take this one
  }
}

void TConnectionThread::Store(std::vector<std::function<void()>> writes) {
  const auto shared = shared_;
  for (auto& write : writes)
    write = [shared, op = std::move(write)] {
      if (!shared->EnterStore()) return;  // the stop has given up on this run
      struct Leave {
        Shared& s;
        ~Leave() { s.LeaveStore(); }
      } leave{*shared};
      op();
    };
  shared->mainQueue.RunAll(writes);
}

void TConnectionThread::Run(const std::shared_ptr<TServerConnection>& test, bool suppressActions,
                            const TSettings& settings) {
  TestRunServices& services = shared_->services;
  const Clock& clock = shared_->clock;
  try {
    // 1. Start time, old status and old state.
    const double start = clock.Now();
    int kind = 0, oldStatus = 0;
    std::string user, password;
    test->Read([&](const TestFields& t) {
      kind = t.COMM_TYPE;
      oldStatus = t.STATUS;
      user = t.USERNAME;
      password = t.PASSWORD;
    });
    oldState_ = test->GetConnectionStatus();

    // 2. The account of the test (or the default one) for the kinds that run under one.
    AccountSwitch account(services.Accounts());
    account.LogOn(kind, user, password, settings);

    // 3. Run the test. STATUS is written below together with the fields that go with it.
    const int status = services.RunTest(*test, settings, number_);
    const std::string lastError = test->Read([](const TestFields& t) { return t.LAST_ERROR; });

    // 4. Keep a detail text as the worker's last message.
    if (lastError != kNothingWritten) SetLastMessage(lastError);

    // 5. Back to the service's own identity before anything is stored.
    account.Revert();

    // A run the stop stopped waiting for ends here and changes nothing more.
    if (shared_->Abandoned()) return;

    // 3, 6, 8, 9 in one locked step: the new STATUS, the counters, the dates and the run of equal
    // results. Nobody (the scheduler's dependency rule, the feed, the pages) ever sees a STATUS whose
    // TESTS_SINCE_CHANGE and PREVIOUS_STATUS still belong to the previous run, not even while the
    // worker waits for the main thread below.
    const double end = clock.Now();
    double resultValue = 0;
    test->Update([&](TestFields& t) {
      t.STATUS = status;
      ++t.TOTAL_TESTS;
      if (status == 0) ++t.TOTAL_SUCCESSFUL_TESTS;
      resultValue = t.RESULT_VALUE;
      if (t.MONITORING_STARTED == 0) t.MONITORING_STARTED = start;
      t.LAST_TESTED = start;
      if (status == oldStatus) {
        ++t.TESTS_SINCE_CHANGE;
      } else {
        t.TESTS_SINCE_CHANGE = 1;
        t.PREVIOUS_STATUS = oldStatus;
      }
    });

    // 7. The measured value of the kind, stored on the main thread.
    const double runTimeMs = (end - start) * 86400000.0;
    bool hasValue = true;
    double value = 0;
    const TestKindInfo* kindRow = TestKindTable::Find(kind);
    const MeasuredValue measured = kindRow ? kindRow->measured : MeasuredValue::kNone;
    if (measured == MeasuredValue::kResultValue) value = resultValue;
    // A failed run of a timed kind measured no answer time: it is stored without a value (NaN becomes
    // NULL), so that the chart shows it as a failure and never as a quick answer.
    else if (measured == MeasuredValue::kRunTime)
      value = status != 0 ? std::numeric_limits<double>::quiet_NaN() : runTimeMs;
    else hasValue = false;
    // The run's writes (value, event, record) are handed to the main thread together after the actions,
    // in that order: one hand-over and one wake-up per run. The actions read the record, never these rows.
    std::vector<std::function<void()>> writes;
    shared_->figures.Record(test, kind, hasValue ? std::optional<double>(value) : std::nullopt);
    if (hasValue) {
      dataValue_ = value;
      dataTimestamp_ = end;
      writes.emplace_back([&] { test->AddDataValue(dataTimestamp_, dataValue_); });
    }

    // 10. A change of state becomes a status event.
    newState_ = test->GetConnectionStatus();
    if (newState_ != oldState_) {
      eventText_ = test->Read([](const TestFields& t) { return t.LAST_ERROR; });
      dataTimestamp_ = end;
      writes.emplace_back([&] { test->AddStatusEvent(newState_, oldState_, dataTimestamp_, eventText_); });
    }

    // 11. The actions that are due, unless the dependency silences them or a maintenance window holds
    // them back. The first run after a window raises what came due inside it and still holds, once.
    const std::string guid = test->GUID();
    const bool inWindow = shared_->maintenance && shared_->maintenance->StateOf(guid, start).active;
    int catchUpFrom = 0;
    if (inWindow) {
      shared_->hold.Hold(guid, test->Read([](const TestFields& t) { return t.TOTAL_TESTS; }), oldStatus);
    } else if (const auto held = shared_->hold.Release(guid)) {
      test->Read([&](const TestFields& t) {
        catchUpFrom = MaintenanceHold::CatchUpFrom(*held, t.TOTAL_TESTS, t.TESTS_SINCE_CHANGE, t.STATUS);
      });
    }
    if (!suppressActions && !inWindow && !shared_->Abandoned()) {
      std::string message = LastMessage();
      if (catchUpFrom > 0) services.RunHeldActions(*test, settings, catchUpFrom, message);
      services.RunDueActions(*test, settings, message);
      SetLastMessage(message);
    }

    // 12. Store the record.
    writes.emplace_back([&] { test->SaveToDB(); });
    Store(std::move(writes));
  } catch (const std::exception& e) {
    SetLastMessage(std::string("Thread Exception: ") + e.what());
  } catch (...) {
    SetLastMessage("Thread Exception: unknown error");
  }
}

}  // namespace orl
