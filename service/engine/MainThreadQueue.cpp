#include "service/engine/MainThreadQueue.h"

#include <algorithm>
#include <thread>

namespace orl {

MainThreadQueue::MainThreadQueue(std::chrono::milliseconds pause) : pause_(pause) {}

void MainThreadQueue::Run(std::function<void()> op) {
  auto item = std::make_shared<Item>();
  item->op = std::move(op);
  std::unique_lock g(mu_);
  if (!closed_) {
    queue_.push_back(item);
    cv_.notify_all();
    cv_.wait(g, [&] { return item->done || (closed_ && !item->taken); });
    if (!item->done) {
      // Closed before the main thread took it: run it here instead.
      queue_.erase(std::remove(queue_.begin(), queue_.end(), item), queue_.end());
    }
  }
  if (!item->done) {
    g.unlock();
    std::lock_guard exec(execMu_);
    try {
      item->op();
    } catch (...) {
      item->error = std::current_exception();
    }
    item->done = true;
  }
  if (item->error) std::rethrow_exception(item->error);
}

void MainThreadQueue::Serve() {
  std::unique_lock g(mu_);
  for (;;) {
    cv_.wait(g, [&] { return stop_ || closed_ || !queue_.empty(); });
    if (stop_ || closed_) return;
    auto item = queue_.front();
    queue_.pop_front();
    item->taken = true;
    g.unlock();
    {
      std::lock_guard exec(execMu_);
      try {
        item->op();
      } catch (...) {
        item->error = std::current_exception();
      }
    }
    g.lock();
    item->done = true;
    cv_.notify_all();
    g.unlock();
    std::this_thread::sleep_for(pause_);
    g.lock();
  }
}

void MainThreadQueue::RequestStop() {
  std::lock_guard g(mu_);
  stop_ = true;
  cv_.notify_all();
}

void MainThreadQueue::Close() {
  std::lock_guard g(mu_);
  closed_ = true;
  cv_.notify_all();
}

}  // namespace orl
