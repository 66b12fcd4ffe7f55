#pragma once

#include <cstdint>

namespace orl {

// The service's local time zone: conversions between local date-time doubles (days since 1899-12-30,
// as the clock gives them) and moments (seconds since the Unix epoch). Injected where elapsed time
// across a daylight-saving change matters, so tests can use a zone of their own. Any thread.
class LocalTimeZone {
 public:
  virtual ~LocalTimeZone() = default;
  // The moment of a local date-time. A local time that does not exist (skipped by a change forward)
  // reads as if the change had not happened yet (02:30 becomes 03:30 summer time); a time that
  // occurs twice gives its first moment.
  virtual std::int64_t ToMoment(double local) const = 0;
  // The local date-time of a moment (whole seconds).
  virtual double ToLocal(std::int64_t moment) const = 0;
};

}  // namespace orl
