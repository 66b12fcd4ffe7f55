#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orl {

// The bytes of an answer derived from the test list, kept until what they were built from may have
// changed: the list they read, a change count (ChangeCounter's, or a sum of its counts), monitoring
// on or off. A build may also be limited to one per minInterval seconds (later changes are served
// after it) and renewed after maxAge seconds even without a change (for figures that age with the
// clock). The status feed and "/status.json" share it. Any thread; two threads that both find the
// bytes stale may both build, and the bytes of the newer count are kept.
class KeptBytes {
 public:
  struct Rules {
    double minInterval = 0;  // seconds between two builds at least; 0: build on every change
    double maxAge = 0;       // seconds after which the bytes are built anew; 0: never by age
  };

  // The kept bytes while list, change count and monitoring are as they were and the rules allow
  // keeping them; otherwise build() made anew and kept. The caller reads count before calling, so a
  // change landing during the build moves the count past what is kept with its bytes. nowSeconds is
  // any steadily rising count of seconds (only differences are used). Whatever build throws passes
  // on and keeps nothing.
  std::shared_ptr<const std::string> Get(const void* list, std::uint64_t count, bool monitoringOn, double nowSeconds,
                                         const Rules& rules, const std::function<std::string()>& build);

 private:
  std::mutex mu_;
  const void* list_ = nullptr;
  std::uint64_t changeCount_ = 0;
  bool monitoringOn_ = false;
  double builtAt_ = 0;
  std::shared_ptr<const std::string> bytes_;
};

}  // namespace orl
