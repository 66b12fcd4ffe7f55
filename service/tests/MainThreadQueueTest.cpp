#include "service/engine/MainThreadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orl {
namespace {

TEST(MainThreadQueue, RunsOperationsOnTheServingThreadOneAtATimeAndBlocksTheCaller) {
  MainThreadQueue queue(std::chrono::milliseconds(1));
  const auto mainId = std::this_thread::get_id();
  std::atomic<int> running{0}, maxRunning{0}, done{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        bool ran = false;
        queue.Run([&] {
          EXPECT_EQ(std::this_thread::get_id(), mainId);
          const int now = ++running;
          maxRunning = std::max(maxRunning.load(), now);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          --running;
          ran = true;
        });
        EXPECT_TRUE(ran) << "Run returns only after the operation ran";
        ++done;
      }
    });
  }
  std::thread stopper([&] {
    while (done < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue.RequestStop();
  });
  queue.Serve();
  for (auto& w : workers) w.join();
  stopper.join();
  EXPECT_EQ(maxRunning.load(), 1);
}

TEST(MainThreadQueue, KeepsArrivalOrderAndPausesAfterEachOperation) {
  MainThreadQueue queue(std::chrono::milliseconds(50));
  std::vector<int> order;
  std::mutex mu;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) queue.Run([&, i] { std::lock_guard g(mu); order.push_back(i); });
    queue.RequestStop();
  });
  const auto start = std::chrono::steady_clock::now();
  queue.Serve();
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(MainThreadQueue, ErrorsReachTheCaller) {
  MainThreadQueue queue(std::chrono::milliseconds(0));
  std::thread worker([&] {
    EXPECT_THROW(queue.Run([] { throw std::runtime_error("disk full"); }), std::runtime_error);
    queue.RequestStop();
  });
  queue.Serve();
  worker.join();
}

TEST(MainThreadQueue, AfterCloseCallersRunTheirOperationsThemselves) {
  MainThreadQueue queue(std::chrono::milliseconds(0));
  std::atomic<bool> waiting{false};
  std::thread::id ranOn;
  std::thread worker([&] {
    waiting = true;
    queue.Run([&] { ranOn = std::this_thread::get_id(); });  // nobody serves: blocked until Close
  });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue.Close();
  worker.join();
  EXPECT_NE(ranOn, std::thread::id());
  EXPECT_NE(ranOn, std::this_thread::get_id());
  bool late = false;
  queue.Run([&] { late = true; });
  EXPECT_TRUE(late);
  queue.Serve();  // returns at once when closed
}

}  // namespace
}  // namespace orl
