#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TDBServer.h"
#include "service/actions/ActionEnvironment.h"
#include "service/core/TServerConnection.h"
#include "service/core/TSettings.h"
#include "service/core/TTestAction.h"
#include "service/platform/Impersonation.h"
#include "service/platform/Messenger.h"
#include "testsupport/FakeClock.h"

namespace orl::testing {

// Records every message instead of delivering it; names listed in refused get an error text.
class RecordingMessenger : public Messenger {
 public:
  struct Sent {
    std::string name;
    std::string text;
  };
  std::string Send(const std::string& name, const std::string& text) override {
    std::lock_guard g(mu);
    sent.push_back({name, text});
    for (const auto& r : refused)
      if (r == name) return "No such device or address";
    return {};
  }
  std::mutex mu;
  std::vector<Sent> sent;
  std::vector<std::string> refused;
};

// Records the account switches of the calling thread as "logon <account>/<password>" and "revert".
class RecordingImpersonation : public Impersonation {
 public:
  void LogOnAs(const std::string& account, const std::string& password) override {
    calls.push_back("logon " + account + "/" + password);
  }
  void RevertLogOn() override { calls.push_back("revert"); }
  std::vector<std::string> calls;
};

// A test record with actions, in memory only (nothing is stored), and an action environment whose
// messenger and account switch record what they are asked to do.
class ActionFixture : public ::testing::Test {
 protected:
  ActionFixture() : engine_("/nonexistent-orbeline-test-db", clock_), env_(imp_, messenger_, "/nonexistent/") {
    test_ = std::make_shared<TServerConnection>(engine_);
    test_->Update([](TestFields& t) {
      t.GUID = "{00000000-0000-0000-0000-000000000001}";
      t.NAME = "Web";
      t.COMM_TYPE = 4;
      t.ACTIVE = true;
    });
  }

  // Adds an action to the test and returns it.
  std::shared_ptr<TTestAction> Add(int type, bool failure, int repeat, const std::string& detail,
                                   const std::string& target = "") {
    auto a = std::make_shared<TTestAction>();
    a->Update([&](ActionFields& f) {
      f.TYPE = type;
      f.CONDITION = failure;
      f.REPEAT_COUNT = repeat;
      f.DETAIL = detail;
      f.TARGET = target;
    });
    test_->AppendAction(a);
    return a;
  }

  FakeClock clock_{45000.5};
  TDBServer engine_;
  RecordingImpersonation imp_;
  RecordingMessenger messenger_;
  ActionEnvironment env_;
  TSettings settings_;
  std::shared_ptr<TServerConnection> test_;
};

}  // namespace orl::testing
