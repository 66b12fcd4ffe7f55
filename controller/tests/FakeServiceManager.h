#pragma once

#include <string>
#include <vector>

#include "common/ServiceManager.h"
#include "desktop/Sleeper.h"

namespace orl::testing {

// A service manager with one service whose state follows start and stop requests after set delays of
// fake time. The time moves only when the FakeSleeper sleeps. The test's thread only.
class FakeServiceManager final : public ServiceManager {
 public:
  int state = 1;                 // the service's current state code
  bool installed = true;         // false: the service is unknown (110)
  int unreachableQueries = 0;    // this many queries first find the manager unreachable (100)
  bool managerDown = false;      // every query finds the manager unreachable
  int startSeconds = 2;          // a start reaches "running" after this long; < 0: never
  int stopSeconds = 1;           // a stop reaches "stopped" after this long; < 0: never
  double now = 0;                // fake seconds
  int queries = 0;
  std::vector<std::string> requests;  // "start" and "stop", in order

  bool ListServices(const std::string&, std::vector<ServiceEntry>& out) override {
    out.clear();
    return !managerDown;
  }
  int QueryState(const std::string&, const std::string& keyName) override {
    ++queries;
    if (managerDown || unreachableQueries > 0) {
      if (unreachableQueries > 0) --unreachableQueries;
      return kCannotOpenManager;
    }
    if (!installed || keyName != "ORLWeb") return kUnknownService;
    if (pendingAt_ >= 0 && now >= pendingAt_) {
      state = pendingState_;
      pendingAt_ = -1;
    }
    return state;
  }
  std::string StartService(const std::string&) override { return Request("start", 2, 4, startSeconds); }
  std::string StopService(const std::string&) override { return Request("stop", 3, 1, stopSeconds); }

 private:
  std::string Request(const char* what, int pending, int final, int seconds) {
    requests.push_back(what);
    if (managerDown || !installed) return "unavailable";
    if (state == final) return {};
    const int before = state;
    state = pending;
    if (seconds >= 0) {
      pendingAt_ = now + seconds;
      pendingState_ = final;
    } else {
      pendingAt_ = now + 3600;  // it never gets there within any wait of the controller
      pendingState_ = before;
    }
    return {};
  }
  double pendingAt_ = -1;
  int pendingState_ = 0;
};

// Sleeps in fake time: moves the manager's clock on and adds up the time slept.
class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(FakeServiceManager& manager) : manager_(manager) {}
  void Sleep(std::chrono::milliseconds pause) override {
    sleptMs += pause.count();
    manager_.now += static_cast<double>(pause.count()) / 1000.0;
  }
  long long sleptMs = 0;

 private:
  FakeServiceManager& manager_;
};

}  // namespace orl::testing
