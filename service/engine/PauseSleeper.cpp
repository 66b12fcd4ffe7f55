/*
 * Sleeps the calling thread for a positive pause, through one stateless object that every caller
 * of System shares.
 */
#include "service/engine/PauseSleeper.h"

#include <thread>

namespace orl {
namespace {

class SystemPauseSleeper final : public PauseSleeper {
 public:
  void Sleep(std::chrono::milliseconds pause) override {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
};

}  // namespace

PauseSleeper& PauseSleeper::System() {
  static SystemPauseSleeper sleeper;
  return sleeper;
}

}  // namespace orl
