/*
 * Plays the performance data of several machines from one shared block and one pair of name
 * tables. A connection passes through Check, which logs it and refuses unknown machines; the Root
 * handed out then reads the block from the source at each query, so later changes by the setters
 * are seen through it.
 */
#include "service/platform/fakes/FakePerformanceSource.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/MachineName.h"
#include "service/platform/MemoryRegistry.h"

namespace orl {

// Keeps only a reference, so the source must outlive the roots it hands out.
class FakePerformanceSource::Root final : public PerformanceDataRoot {
 public:
  explicit Root(FakePerformanceSource& source) : source_(source) {}
  int QueryValue(const std::string& valueName, std::uint8_t* buffer, std::size_t& size) override {
    std::lock_guard g(source_.mu_);
    // Logged before the outcome is decided, so failed reads and those with too small a buffer
    // count as well. A reader that has to enlarge its buffer twice leaves three entries.
    source_.valueNames_.push_back(valueName);
    source_.bufferSizes_.push_back(size);
    if (source_.readError_) return source_.readError_;
    // size is left unchanged here and tells the caller nothing about the length needed.
    if (source_.block_.size() > size) return kMoreData;
    if (!source_.block_.empty()) std::memcpy(buffer, source_.block_.data(), source_.block_.size());
    size = source_.block_.size();
    return 0;
  }

 private:
  FakePerformanceSource& source_;
};

void FakePerformanceSource::SetBlock(std::vector<std::uint8_t> block) {
  std::lock_guard g(mu_);
  block_ = std::move(block);
}

void FakePerformanceSource::SetNames(std::vector<std::string> counter, std::vector<std::string> help) {
  std::lock_guard g(mu_);
  counter_ = std::move(counter);
  help_ = std::move(help);
}

void FakePerformanceSource::SetHelpMissing(bool missing) {
  std::lock_guard g(mu_);
  helpMissing_ = missing;
}

void FakePerformanceSource::SetReadError(int error) {
  std::lock_guard g(mu_);
  readError_ = error;
}

void FakePerformanceSource::AddMachine(const std::string& machine) {
  std::lock_guard g(mu_);
  machines_.insert(NormalizeMachineName(machine));
}

// The name is logged as given, even when the connection is then refused. A name that normalises to
// empty means this machine and needs no AddMachine.
void FakePerformanceSource::Check(const std::string& machine) {
  std::lock_guard g(mu_);
  connections_.push_back(machine);
  const std::string name = NormalizeMachineName(machine);
  if (!name.empty() && !machines_.count(name))
    throw std::system_error(EHOSTUNREACH, std::generic_category(), "Cannot connect to " + machine);
}

std::unique_ptr<PerformanceDataRoot> FakePerformanceSource::ConnectDataRoot(const std::string& machine) {
  Check(machine);
  return std::make_unique<Root>(*this);
}

std::unique_ptr<Registry> FakePerformanceSource::ConnectRegistry(const std::string& machine) {
  Check(machine);
  auto registry = std::make_unique<MemoryRegistry>();
  // Taken only after Check has released the same mutex, which is not recursive. Each call fills a
  // new registry from the tables as they are now, so a later SetNames needs a new connection to be
  // seen.
  std::lock_guard g(mu_);
  registry->WriteMultiString(kPerflibKey, "Counter", counter_);
  if (!helpMissing_) registry->WriteMultiString(kPerflibKey, "Help", help_);
  return registry;
}

int FakePerformanceSource::Reads() const {
  std::lock_guard g(mu_);
  return static_cast<int>(valueNames_.size());
}

std::vector<std::string> FakePerformanceSource::ValueNames() const {
  std::lock_guard g(mu_);
  return valueNames_;
}

std::vector<std::size_t> FakePerformanceSource::BufferSizes() const {
  std::lock_guard g(mu_);
  return bufferSizes_;
}

std::vector<std::string> FakePerformanceSource::Connections() const {
  std::lock_guard g(mu_);
  return connections_;
}

}  // namespace orl
