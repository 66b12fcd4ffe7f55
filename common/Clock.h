#pragma once

namespace orl {

// Source of the current time as a date-time double (days since 1899-12-30, local time).
// Injected everywhere time matters so schedules and maintenance can be tested exactly.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date-time. Any thread may call it.
  virtual double Now() const = 0;
};

}  // namespace orl
