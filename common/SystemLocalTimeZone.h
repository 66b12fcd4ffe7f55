#pragma once

#include "common/LocalTimeZone.h"

namespace orl {

// The machine's local time zone through the C library (mktime, localtime_r; TZ and /etc/localtime).
class SystemLocalTimeZone final : public LocalTimeZone {
 public:
  std::int64_t ToMoment(double local) const override;
  double ToLocal(std::int64_t moment) const override;
};

}  // namespace orl
