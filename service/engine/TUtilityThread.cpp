/*
 * Wraps one std::thread around a supplied body; the stop flag and both texts share mu_, so other
 * threads can read them while the body runs.
 */
#include "service/engine/TUtilityThread.h"

namespace orl {

TUtilityThread::TUtilityThread(int mode, Body body) : mode_(mode), body_(std::move(body)) {}

TUtilityThread::~TUtilityThread() { Stop(); }

void TUtilityThread::Start() {
  thread_ = std::thread([this] {
    try {
      // Without a body the thread just sleeps in one-hour rounds until a stop.
      if (body_) body_(*this);
      else
        while (SleepFor(std::chrono::hours(1))) {
        }
    } catch (const std::exception& e) {
      SetMessage(std::string("Utility Thread Exception: ") + e.what());
    } catch (...) {
      SetMessage("Utility Thread Exception: unknown error");
    }
  });
}

void TUtilityThread::Stop() {
  {
    std::lock_guard g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Joined after mu_ is released, since the body needs that lock to see the stop; joinable() makes
  // a repeated or never-started Stop harmless.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TUtilityThread::StopRequested() const {
  std::lock_guard g(mu_);
  return stop_;
}

bool TUtilityThread::SleepFor(std::chrono::milliseconds d) {
  std::unique_lock g(mu_);
  // wait_for returns stop_, so a spurious wake-up does not cut the sleep short.
  return !cv_.wait_for(g, d, [this] { return stop_; });
}

std::string TUtilityThread::State() const {
  std::lock_guard g(mu_);
  return state_;
}

std::string TUtilityThread::Message() const {
  std::lock_guard g(mu_);
  return message_;
}

void TUtilityThread::SetState(const std::string& state) {
  std::lock_guard g(mu_);
  state_ = state;
}

void TUtilityThread::SetMessage(const std::string& message) {
  std::lock_guard g(mu_);
  message_ = message;
}

}  // namespace orl
