#pragma once

#include <mutex>
#include <optional>

#include "service/platform/ProcessFigureSource.h"

namespace orl {

// Process figures for tests: whatever was set last (nothing until then, as an unreadable /proc).
// Thread-safe.
class FakeProcessFigureSource final : public ProcessFigureSource {
 public:
  // The figures Read returns from now on; nothing makes Read fail.
  void Set(std::optional<ProcessFigures> figures) {
    std::lock_guard g(mu_);
    figures_ = figures;
  }
  std::optional<ProcessFigures> Read() const override {
    std::lock_guard g(mu_);
    return figures_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<ProcessFigures> figures_;
};

}  // namespace orl
