#include "common/SystemLocalTimeZone.h"

#include <ctime>

#include "common/DateTime.h"

namespace orl {

std::int64_t SystemLocalTimeZone::ToMoment(double local) const {
  std::tm tm{};
  DecodeDateTime(local, tm);
  tm.tm_isdst = -1;  // let the zone decide; a skipped time comes out moved forward
  return static_cast<std::int64_t>(std::mktime(&tm));
}

double SystemLocalTimeZone::ToLocal(std::int64_t moment) const { return DateTimeFromUnixMicros(moment * 1000000); }

}  // namespace orl
