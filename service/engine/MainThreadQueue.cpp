#include "service/engine/MainThreadQueue.h"

#include <algorithm>

#include "service/engine/PauseSleeper.h"

namespace orl {

MainThreadQueue::MainThreadQueue(std::chrono::milliseconds pause, PauseSleeper* sleeper)
    : pauseMs_(std::max<long long>(0, pause.count())), sleeper_(sleeper ? *sleeper : PauseSleeper::System()) {}

void MainThreadQueue::SetPause(std::chrono::milliseconds pause) { pauseMs_ = std::max<long long>(0, pause.count()); }

std::chrono::milliseconds MainThreadQueue::Pause() const { return std::chrono::milliseconds(pauseMs_.load()); }

void MainThreadQueue::SetBatchScope(BatchScope scope) {
  std::lock_guard exec(execMu_);
  scope_ = std::move(scope);
}

std::size_t MainThreadQueue::Waiting() {
  std::lock_guard g(mu_);
  return queue_.size();
}

namespace {

// The condition a calling thread waits on, made once per thread.
const std::shared_ptr<std::condition_variable>& CallerWake() {
  thread_local const auto wake = std::make_shared<std::condition_variable>();
  return wake;
}

}  // namespace

void MainThreadQueue::Run(std::function<void()> op) {
  std::vector<std::function<void()>> ops;
  ops.push_back(std::move(op));
  RunAll(ops);
}

void MainThreadQueue::RunAll(std::vector<std::function<void()>>& ops) {
  if (ops.empty()) return;
  std::vector<Item> items(ops.size());
  const auto& wake = CallerWake();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    items[i].op = &ops[i];
    items[i].wake = wake;
  }
  const auto settled = [&] {
    for (const Item& item : items)
      if (!item.done && !(closed_ && !item.taken)) return false;
    return true;
  };
  std::unique_lock g(mu_);
  if (!closed_) {
    for (Item& item : items) queue_.push_back(&item);
    // Woken after the lock is let go, so the serving thread does not wake into a held lock.
    g.unlock();
    serveCv_.notify_one();
    g.lock();
    wake->wait(g, settled);
    // Closed before the main thread took them: they run here instead.
    for (Item& item : items)
      if (!item.done) queue_.erase(std::remove(queue_.begin(), queue_.end(), &item), queue_.end());
  }
  g.unlock();
  for (Item& item : items) {
    if (item.done) continue;
    std::lock_guard exec(execMu_);
    RunOne(item);
    item.done = true;
  }
  for (const Item& item : items)
    if (item.error) std::rethrow_exception(item.error);
}

void MainThreadQueue::RunOne(Item& item) {
  item.error = nullptr;
  try {
    (*item.op)();
  } catch (...) {
    item.error = std::current_exception();
  }
}

bool MainThreadQueue::RunScoped(const std::vector<Item*>& batch) {
  try {
    scope_.begin();
  } catch (...) {
    return false;
  }
  for (Item* item : batch) RunOne(*item);
  try {
    return scope_.commit();
  } catch (...) {
    return false;
  }
}

void MainThreadQueue::RunBatch(const std::vector<Item*>& batch) {
  std::lock_guard exec(execMu_);
  if (scope_.begin && scope_.commit && RunScoped(batch)) return;
  // No batch scope, or the batch was rolled back: each operation on its own.
  for (Item* item : batch) RunOne(*item);
}

void MainThreadQueue::Serve() {
  std::vector<Item*> batch;
  std::vector<std::shared_ptr<std::condition_variable>> wakes;
  std::unique_lock g(mu_);
  for (;;) {
    serveCv_.wait(g, [&] { return stop_ || closed_ || !queue_.empty(); });
    if (stop_ || closed_) return;
    const auto pause = Pause();
    if (pause.count() > 0) {
      batch.push_back(queue_.front());
      queue_.pop_front();
    } else {
      batch.assign(queue_.begin(), queue_.end());
      queue_.clear();
    }
    for (Item* item : batch) item->taken = true;
    g.unlock();
    RunBatch(batch);
    g.lock();
    // The callers may go on (and free their items) once the lock is released; their conditions
    // stay, held here, until each has been woken.
    for (Item* item : batch) {
      item->done = true;
      if (wakes.empty() || wakes.back() != item->wake) wakes.push_back(item->wake);
    }
    batch.clear();
    g.unlock();
    for (const auto& wake : wakes) wake->notify_one();
    wakes.clear();
    g.lock();
    if (pause.count() > 0) {
      g.unlock();
      sleeper_.Sleep(pause);
      g.lock();
    }
  }
}

void MainThreadQueue::RequestStop() {
  std::lock_guard g(mu_);
  stop_ = true;
  serveCv_.notify_all();
}

void MainThreadQueue::Close() {
  std::lock_guard g(mu_);
  closed_ = true;
  serveCv_.notify_all();
  for (Item* item : queue_) item->wake->notify_one();  // not taken: its caller runs it now
}

}  // namespace orl
