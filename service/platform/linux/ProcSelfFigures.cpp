#include "service/platform/linux/ProcSelfFigures.h"

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace orl {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A whole decimal number, or NaN.
double Number(const std::string& text) {
  if (text.empty()) return kNaN;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end && *end == '\0' ? value : kNaN;
}

// The entries of self/fd, without the descriptor that lists them; NaN when it cannot be listed.
double OpenDescriptors(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return kNaN;
  const std::string own = std::to_string(::dirfd(dir));
  double count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == own) continue;
    ++count;
  }
  ::closedir(dir);
  return count;
}

// The soft limit of "Max open files" in self/limits; +Inf for "unlimited", NaN when not found.
double DescriptorLimit(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  static const std::string kKey = "Max open files";
  while (std::getline(in, line)) {
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::istringstream fields(line.substr(kKey.size()));
    std::string soft;
    fields >> soft;
    if (soft == "unlimited") return std::numeric_limits<double>::infinity();
    return Number(soft);
  }
  return kNaN;
}

}  // namespace

ProcSelfFigures::ProcSelfFigures(std::string procRoot, long ticksPerSecond, long pageSize)
    : procRoot_(std::move(procRoot)),
      ticksPerSecond_(static_cast<double>(ticksPerSecond > 0 ? ticksPerSecond : ::sysconf(_SC_CLK_TCK))),
      pageSize_(static_cast<double>(pageSize > 0 ? pageSize : ::sysconf(_SC_PAGESIZE))) {}

std::optional<ProcessFigures> ProcSelfFigures::Read() const {
  const auto stat = ReadWhole(procRoot_ + "/self/stat");
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid ...": the command name may hold blanks and parentheses, so the fields are
  // counted from the last ')'. Field 3 (state) is the first token after it.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat->substr(close + 1));
  std::vector<std::string> tokens;
  for (std::string token; rest >> token;) tokens.push_back(token);
  auto field = [&](std::size_t number) { return number - 3 < tokens.size() ? Number(tokens[number - 3]) : kNaN; };
  const double utime = field(14), stime = field(15), startTicks = field(22), vsize = field(23), rss = field(24);
  if (std::isnan(utime) || std::isnan(stime)) return std::nullopt;

  ProcessFigures figures;
  figures.cpuSeconds = (utime + stime) / ticksPerSecond_;
  figures.virtualBytes = vsize;
  figures.residentBytes = rss * pageSize_;
  figures.openFds = OpenDescriptors(procRoot_ + "/self/fd");
  figures.maxFds = DescriptorLimit(procRoot_ + "/self/limits");
  figures.startTimeSeconds = StartTime(startTicks);
  return figures;
}

double ProcSelfFigures::StartTime(double startTicks) const {
  std::lock_guard g(mu_);
  if (startTime_) return *startTime_;
  if (std::isnan(startTicks)) return kNaN;
  std::ifstream in(procRoot_ + "/stat");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "btime ") != 0) continue;
    const double boot = Number(line.substr(6));
    if (std::isnan(boot)) return kNaN;
    startTime_ = boot + startTicks / ticksPerSecond_;
    return *startTime_;
  }
  return kNaN;
}

}  // namespace orl
