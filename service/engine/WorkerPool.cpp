#include "service/engine/WorkerPool.h"

#include <thread>

#include "service/engine/PauseSleeper.h"

namespace orl {

WorkerPool::WorkerPool(const Clock& clock, MainThreadQueue& mainQueue, TestRunServices& services,
                       WorkerPoolOptions options)
    : options_(options),
      shared_(std::make_shared<TConnectionThread::Shared>(clock, mainQueue, services, options.startDelay,
                                                          options.sleeper ? *options.sleeper : PauseSleeper::System())) {
  shared_->maintenance = options.maintenance;
}

WorkerPool::~WorkerPool() { Stop(); }

std::shared_ptr<TConnectionThread> WorkerPool::AcquireWorker(const std::string& guid) {
  bool poolFull = false;
  return AcquireWorkerUntil(guid, std::chrono::steady_clock::time_point::max(), poolFull);
}

std::shared_ptr<TConnectionThread> WorkerPool::AcquireWorkerUntil(const std::string& guid,
                                                                  std::chrono::steady_clock::time_point until,
                                                                  bool& poolFull) {
  poolFull = false;
  for (;;) {
    // Taken before looking, so a worker that goes idle after the look still ends the wait below.
    const unsigned long seen = shared_->IdleGeneration();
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
    // 4. The pool is full: wait until a worker goes idle (looking again at least every fullPoolWait).
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      poolFull = true;
      return nullptr;
    }
    shared_->WaitForIdle(seen, until - now > options_.fullPoolWait ? now + options_.fullPoolWait : until);
  }
}

void WorkerPool::SetStartDelay(std::chrono::milliseconds delay) { shared_->SetStartDelay(delay); }

std::chrono::milliseconds WorkerPool::StartDelay() const { return shared_->StartDelay(); }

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
  shared_->NotifyIdle();  // a caller waiting for a free worker returns now
}

std::size_t WorkerPool::Stop() { return Stop(std::chrono::steady_clock::now() + options_.stopGrace); }

std::size_t WorkerPool::Stop(std::chrono::steady_clock::time_point deadline) {
  BeginStop();
  std::vector<std::shared_ptr<TConnectionThread>> workers;
  {
    std::lock_guard g(mu_);
    if (stopped_) return leftRunning_;
    stopped_ = true;
    workers = workers_;  // the list itself stays for the thread-information page
  }
  shared_->WaitForThreads(deadline);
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
