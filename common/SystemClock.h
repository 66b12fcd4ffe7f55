#pragma once

#include "common/Clock.h"

namespace orl {

// The machine's wall clock in local time.
class SystemClock final : public Clock {
 public:
  double Now() const override;
};

}  // namespace orl
