#include "service/engine/WorkerPool.h"

#include <thread>

namespace orl {

WorkerPool::WorkerPool(const Clock& clock, MainThreadQueue& mainQueue, TestRunServices& services,
                       WorkerPoolOptions options)
    : options_(options),
      shared_(std::make_shared<TConnectionThread::Shared>(clock, mainQueue, services, options.startDelay)) {}

WorkerPool::~WorkerPool() { Stop(); }

std::shared_ptr<TConnectionThread> WorkerPool::AcquireWorker(const std::string& guid) {
  for (;;) {
    {
      std::lock_guard g(mu_);
      if (stopping_) return nullptr;
      // 1. The test is running already.
      for (const auto& w : workers_)
        if (w->Runs(guid)) return nullptr;
      // 2. The first idle worker (reserving it clears its last message).
      for (const auto& w : workers_)
        if (w->TryReserve(guid)) return w;
      // 3. A new worker while the pool is not full.
      if (workers_.size() < options_.maxWorkers) {
        auto w = TConnectionThread::Start(shared_, static_cast<int>(workers_.size()) + 1);
        w->TryReserve(guid);
        workers_.push_back(w);
        return w;
      }
    }
    // 4. The pool is full: look again after a pause.
    std::this_thread::sleep_for(options_.fullPoolWait);
  }
}

std::vector<WorkerInfo> WorkerPool::Snapshot() const {
  std::vector<std::shared_ptr<TConnectionThread>> workers;
  {
    std::lock_guard g(mu_);
    workers = workers_;
  }
  std::vector<WorkerInfo> out;
  out.reserve(workers.size());
  for (const auto& w : workers) out.push_back(w->Info());
  return out;
}

std::size_t WorkerPool::Size() const {
  std::lock_guard g(mu_);
  return workers_.size();
}

bool WorkerPool::AllIdle() const {
  for (const auto& info : Snapshot())
    if (!info.Idle) return false;
  return true;
}

bool WorkerPool::WaitUntilIdle(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!AllIdle()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void WorkerPool::BeginStop() {
  std::vector<std::shared_ptr<TConnectionThread>> workers;
  {
    std::lock_guard g(mu_);
    stopping_ = true;
    workers = workers_;
  }
  for (const auto& w : workers) w->RequestStop();
}

std::size_t WorkerPool::Stop() {
  BeginStop();
  std::vector<std::shared_ptr<TConnectionThread>> workers;
  {
    std::lock_guard g(mu_);
    if (stopped_) return leftRunning_;
    stopped_ = true;
    workers = workers_;  // the list itself stays for the thread-information page
  }
  shared_->WaitForThreads(std::chrono::steady_clock::now() + options_.stopGrace);
  std::size_t left = 0;
  for (const auto& w : workers) {
    if (!w->Ended()) ++left;
    w->JoinOrDetach();
  }
  // Whatever still runs stores nothing from now on; wait for a store that is under way.
  shared_->Abandon();
  std::lock_guard g(mu_);
  leftRunning_ = left;
  return left;
}

bool WorkerPool::Stopping() const {
  std::lock_guard g(mu_);
  return stopping_;
}

}  // namespace orl
