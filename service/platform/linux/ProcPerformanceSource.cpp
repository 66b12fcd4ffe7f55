/*
 * Builds performance data blocks in the manner of Windows performance data from Linux's /proc
 * files. A fixed catalogue names objects and counters, and TitleTable numbers them once.
 * ConnectRegistry publishes these names; ConnectDataRoot gives a root whose QueryValue calls
 * BuildBlock, which picks the wanted objects and lets a fresh ProcReader add them to a
 * PerformanceBlockBuilder. Object order ties the enum, the catalogue and the step table together,
 * and counter order ties the catalogue to the value lists in ProcReader, so these must change
 * together.
 */
#include "service/platform/linux/ProcPerformanceSource.h"

#include <dirent.h>
#include <strings.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "common/MachineName.h"
#include "service/platform/MemoryRegistry.h"
#include "service/platform/PerformanceBlockBuilder.h"

namespace orl {
namespace {

using Builder = PerformanceBlockBuilder;
using Values = std::vector<std::uint64_t>;

// ---- the catalogue: objects, their counters and the name table built from them ----

enum ObjectId { kSystem, kMemory, kProcessor, kLogicalDisk, kNetworkInterface, kProcess, kObjectCount };

// The type tells the reader of a block how to turn raw values into a figure: a kBulkCount value is
// a running total that becomes a rate only from two blocks, a kLargeRawCount value is shown as it
// is.
struct CounterInfo {
  const char* name;
  const char* help;
  std::uint32_t type;
};

// The position of a counter in counters is the position of its value in the lists ProcReader
// passes to the builder.
struct ObjectInfo {
  const char* name;
  const char* help;
  std::vector<CounterInfo> counters;
};

// Objects stand in the order of ObjectId, because BuildBlock uses the enum as an index into tables
// filled from this list. A new object needs its enum value and its step at the same position.
const std::vector<ObjectInfo>& Catalogue() {
  static const std::vector<ObjectInfo> objects = {
      {"System", "Counters of the machine as a whole.",
       {{"Processes", "Number of processes on the machine.", Builder::kLargeRawCount},
        {"Threads", "Number of threads of all processes.", Builder::kLargeRawCount},
        {"System Up Time", "Time since the machine started, in seconds.", Builder::kElapsedTime},
        {"Context Switches/sec", "Rate of switches from one thread to another.", Builder::kBulkCount},
        {"Processor Queue Length", "Number of threads ready to run.", Builder::kLargeRawCount},
        {"Processes Created/sec", "Rate at which processes are created.", Builder::kBulkCount}}},
      {"Memory", "Physical and committed memory of the machine.",
       {{"Available Bytes", "Physical memory available to processes without swapping, in bytes.",
         Builder::kLargeRawCount},
        {"Available MBytes", "Physical memory available to processes without swapping, in megabytes.",
         Builder::kLargeRawCount},
        {"Committed Bytes", "Memory committed to processes, in bytes.", Builder::kLargeRawCount},
        {"Commit Limit", "Memory that can be committed without exceeding the limit, in bytes.",
         Builder::kLargeRawCount},
        {"Cache Bytes", "Memory used by the file cache, in bytes.", Builder::kLargeRawCount},
        {"Page Faults/sec", "Rate of page faults.", Builder::kBulkCount},
        {"Pages/sec", "Rate of pages swapped in and out.", Builder::kBulkCount}}},
      {"Processor", "Time spent by each processor.",
       {{"% Processor Time", "Share of time the processor is busy.", Builder::kTimer100NsInverse},
        {"% User Time", "Share of time spent in user mode.", Builder::kTimer100Ns},
        {"% Privileged Time", "Share of time spent in the kernel.", Builder::kTimer100Ns},
        {"% Interrupt Time", "Share of time spent serving interrupts.", Builder::kTimer100Ns},
        {"% Idle Time", "Share of time the processor is idle.", Builder::kTimer100Ns}}},
      {"LogicalDisk", "Mounted file systems.",
       {{"% Free Space", "Free space available to users, in percent of the size.", Builder::kLargeRawCount},
        {"Free Megabytes", "Free space available to users, in megabytes.", Builder::kLargeRawCount}}},
      {"Network Interface", "Traffic of each network interface.",
       {{"Bytes Received/sec", "Rate of bytes received.", Builder::kBulkCount},
        {"Bytes Sent/sec", "Rate of bytes sent.", Builder::kBulkCount},
        {"Bytes Total/sec", "Rate of bytes received and sent.", Builder::kBulkCount},
        {"Packets Received/sec", "Rate of packets received.", Builder::kBulkCount},
        {"Packets Sent/sec", "Rate of packets sent.", Builder::kBulkCount},
        {"Packets Received Errors", "Packets received with errors.", Builder::kLargeRawCount},
        {"Packets Outbound Errors", "Packets that could not be sent because of errors.", Builder::kLargeRawCount},
        {"Packets Received Discarded", "Packets received and dropped.", Builder::kLargeRawCount},
        {"Packets Outbound Discarded", "Packets dropped before sending.", Builder::kLargeRawCount}}},
      {"Process", "Each process of the machine.",
       {{"% Processor Time", "Share of time the process is busy.", Builder::kTimer100Ns},
        {"% User Time", "Share of time spent in user mode.", Builder::kTimer100Ns},
        {"% Privileged Time", "Share of time spent in the kernel.", Builder::kTimer100Ns},
        {"ID Process", "Process id.", Builder::kLargeRawCount},
        {"Creating Process ID", "Process id of the parent process.", Builder::kLargeRawCount},
        {"Thread Count", "Number of threads of the process.", Builder::kLargeRawCount},
        {"Virtual Bytes", "Size of the virtual address space, in bytes.", Builder::kLargeRawCount},
        {"Working Set", "Resident memory, in bytes.", Builder::kLargeRawCount},
        {"Elapsed Time", "Time since the process started, in seconds.", Builder::kElapsedTime},
        {"Priority Base", "Scheduling priority.", Builder::kLargeRawCount}}},
  };
  return objects;
}

// Title indices: every distinct name gets the next even index from 2 on; its help text the odd one after it.
struct Titles {
  std::map<std::string, std::uint32_t> index;
  std::vector<std::string> counter, help;
  std::vector<std::uint32_t> objectIndex;
  std::vector<std::vector<PerformanceCounterSpec>> specs;
};

// Built on first use and constant afterwards, so the references handed out by CounterTable and
// HelpTable stay valid. Numbering follows the catalogue: "System" is 2 with help 3, its first
// counter "Processes" is 4 with help 5, and "Memory" is 16. Inserting an entry shifts the numbers
// of those behind it.
const Titles& TitleTable() {
  static const Titles titles = [] {
    Titles t;
    std::uint32_t next = 2;
    auto add = [&](const char* name, const char* help) {
      // A name used by two objects keeps its first number and help text: "% Processor Time" is 34
      // for both Processor and Process.
      auto [it, inserted] = t.index.emplace(name, next);
      if (inserted) {
        // The tables are flat lists of pairs, number before text, as the registry's multi-string
        // values need them.
        t.counter.push_back(std::to_string(next));
        t.counter.push_back(name);
        t.help.push_back(std::to_string(next + 1));
        t.help.push_back(help);
        next += 2;
      }
      return it->second;
    };
    for (const auto& o : Catalogue()) {
      // The object takes its number before its counters do, and objectIndex and specs grow in
      // step, one entry per object.
      t.objectIndex.push_back(add(o.name, o.help));
      std::vector<PerformanceCounterSpec> specs;
      for (const auto& c : o.counters) specs.push_back({add(c.name, c.help), c.type});
      t.specs.push_back(std::move(specs));
    }
    return t;
  }();
  return titles;
}

// ---- reading /proc ----

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty text, so the counters drawn from it end up as 0
  // and the block is still built.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // Reads up to the end of the stream without asking for a length, since files in /proc commonly
  // report a size of 0.
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Text without leading digits gives 0, and so does a number too large for 64 bits, which strtoull
// reports through errno; hence errno is cleared first.
std::uint64_t ToU64(const std::string& s) {
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
  return errno ? 0 : v;
}

struct Clocks {
  std::uint64_t ticksPerSecond;  // of /proc times (USER_HZ)
  // At 100 ticks per second one tick is 100000 units, so 250 ticks become 25000000, which is 2.5
  // seconds. The division is exact only because ProcReader accepts no rate that leaves a
  // remainder.
  std::uint64_t Ticks100Ns(std::uint64_t ticks) const { return ticks * (10000000 / ticksPerSecond); }
};

// Mount points escape blanks and a few other characters as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank, so "/mnt/my\040disk" becomes "/mnt/my
      // disk". Without this statvfs would not find the mount point.
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Reads one snapshot for one block. The stat file is read once in the constructor and shared by
// System and Processor; the other files are read when their object is added. The object methods
// share one signature so that BuildBlock can call them through its step table.
class ProcReader {
 public:
  explicit ProcReader(std::string root) : root_(std::move(root)) {
    const long hz = sysconf(_SC_CLK_TCK);
    // A rate that is unknown or does not divide 10000000 evenly is replaced by 100, which also
    // rules out a division by zero in Ticks100Ns.
    clocks_.ticksPerSecond = hz > 0 && 10000000 % hz == 0 ? static_cast<std::uint64_t>(hz) : 100;
    ReadStat();
  }

  // Counts processes and threads in its own walk over /proc, so the totals can differ slightly
  // from the instances Process lists in the same block.
  void System(Builder& b, std::uint32_t title, const std::vector<PerformanceCounterSpec>& specs) {
    std::uint64_t processes = 0, threads = 0;
    ForEachProcess([&](const std::vector<std::string>& f, const std::string&) {
      ++processes;
      threads += ToU64(Field(f, 20));
    });
    b.BeginObject(title, specs, false);
    // The 0 is the start of the machine on the boot clock: the up time counter is elapsed time,
    // worked out against the block's BootTime100Ns stamp. A key missing from stat_ is created as 0
    // by the lookup.
    b.SetObjectValues({processes, threads, 0, stat_["ctxt"], stat_["procs_running"], stat_["processes"]});
  }

  void Memory(Builder& b, std::uint32_t title, const std::vector<PerformanceCounterSpec>& specs) {
    std::map<std::string, std::uint64_t> kb;
    std::istringstream in(ReadFile(root_ + "/meminfo"));
    for (std::string key, value; in >> key >> value;) {
      kb[key.substr(0, key.find(':'))] = ToU64(value);
      // Drops the rest of the line, usually the unit "kB", which would otherwise be read as the
      // next key.
      in.ignore(1 << 20, '\n');
    }
    std::map<std::string, std::uint64_t> vm;
    std::istringstream vin(ReadFile(root_ + "/vmstat"));
    for (std::string key, value; vin >> key >> value;) vm[key] = ToU64(value);
    // Kernels that do not report MemAvailable are served with MemFree, a lower figure as it leaves
    // out reclaimable cache. The file counts in units of 1024 bytes.
    const std::uint64_t available = (kb.count("MemAvailable") ? kb["MemAvailable"] : kb["MemFree"]) * 1024;
    b.BeginObject(title, specs, false);
    b.SetObjectValues({available, available / 1048576, kb["Committed_AS"] * 1024, kb["CommitLimit"] * 1024,
                       kb["Cached"] * 1024, vm["pgfault"], vm["pswpin"] + vm["pswpout"]});
  }

  void Processor(Builder& b, std::uint32_t title, const std::vector<PerformanceCounterSpec>& specs) {
    b.BeginObject(title, specs, true);
    auto values = [&](const std::vector<std::uint64_t>& t) -> Values {
      // user nice system idle iowait irq softirq steal ...
      auto at = [&](std::size_t i) { return i < t.size() ? clocks_.Ticks100Ns(t[i]) : 0; };
      // Waiting for I/O counts as idle, since the processor has no work of its own then.
      const std::uint64_t idle = at(3) + at(4);
      // Idle time stands first because "% Processor Time" is an inverse timer: the reader
      // subtracts its share from 100, so 30 percent idle shows as 70 percent busy. It stands last
      // again as the plain "% Idle Time".
      return {idle, at(0) + at(1), at(2), at(5) + at(6), idle};
    };
    // cpus_ is keyed by number, so processor 2 comes before 10; as text it would be the other way
    // round.
    for (const auto& [cpu, times] : cpus_) b.AddInstance(std::to_string(cpu), values(times));
    b.AddInstance("_Total", values(cpuTotal_));
  }

  void LogicalDisk(Builder& b, std::uint32_t title, const std::vector<PerformanceCounterSpec>& specs) {
    b.BeginObject(title, specs, true);
    std::istringstream in(ReadFile(root_ + "/self/mounts"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string device, mountPoint;
      if (!(fields >> device >> mountPoint)) continue;
      mountPoint = Unescape(mountPoint);
      struct statvfs vfs {};
      // Zero blocks mark file systems without storage, such as proc and sysfs; leaving them out
      // also protects the division below. Mount points that cannot be queried are skipped as well.
      if (::statvfs(mountPoint.c_str(), &vfs) != 0 || vfs.f_blocks == 0) continue;
      // Block counts are in units of f_frsize, not of the preferred transfer size f_bsize, which
      // only stands in when f_frsize is 0.
      const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
      const std::uint64_t freeBytes = unit * vfs.f_bavail;
      // Both counts are in the same unit, so it cancels out; fractions are dropped. With 255 of
      // 1000 blocks available the result is 25.
      const std::uint64_t percent = vfs.f_bavail * 100 / vfs.f_blocks;
      b.AddInstance(mountPoint, {percent, freeBytes / 1048576});
    }
  }

  void NetworkInterface(Builder& b, std::uint32_t title, const std::vector<PerformanceCounterSpec>& specs) {
    b.BeginObject(title, specs, true);
    std::istringstream in(ReadFile(root_ + "/net/dev"));
    for (std::string line; std::getline(in, line);) {
      const auto colon = line.find(':');
      // The heading lines of net/dev have no colon and are left out here.
      if (colon == std::string::npos) continue;
      const auto b0 = line.find_first_not_of(' ');
      const std::string name = line.substr(b0, colon - b0);
      // Splitting at the colon and not at blanks also handles a first number that follows it
      // directly, as in "eth0:1000".
      std::istringstream numbers(line.substr(colon + 1));
      std::vector<std::uint64_t> v;
      for (std::string n; numbers >> n;) v.push_back(ToU64(n));
      // The list below reaches up to v[11], the dropped outgoing packets; a shorter line would be
      // read past its end.
      if (v.size() < 12) continue;
      // receive: bytes packets errs drop fifo frame compressed multicast; transmit: bytes packets errs drop ...
      b.AddInstance(name, {v[0], v[8], v[0] + v[8], v[1], v[9], v[2], v[10], v[3], v[11]});
    }
  }

  // One instance per process, named by its command, so several can share a name; "ID Process"
  // tells them apart.
  void Process(Builder& b, std::uint32_t title, const std::vector<PerformanceCounterSpec>& specs) {
    b.BeginObject(title, specs, true);
    const long pageSize = sysconf(_SC_PAGESIZE);
    ForEachProcess([&](const std::vector<std::string>& f, const std::string& name) {
      // Fields 14 and 15 are user and kernel time in ticks; their sum is the process's "%
      // Processor Time".
      const std::uint64_t user = clocks_.Ticks100Ns(ToU64(Field(f, 14)));
      const std::uint64_t kernel = clocks_.Ticks100Ns(ToU64(Field(f, 15)));
      const std::uint64_t pid = ToU64(Field(f, 1));
      // Resident memory (field 24) is counted in pages and becomes bytes here. Field 22 is the
      // start time in ticks since boot; converted, it is on the same clock as the block's
      // BootTime100Ns stamp, from which the reader gets the elapsed time.
      b.AddInstance(name, {user + kernel, user, kernel, pid, ToU64(Field(f, 4)), ToU64(Field(f, 20)),
                           ToU64(Field(f, 23)), ToU64(Field(f, 24)) * static_cast<std::uint64_t>(pageSize),
                           clocks_.Ticks100Ns(ToU64(Field(f, 22))), ToU64(Field(f, 18))});
    });
  }

 private:
  // Field n (numbered from 1 as in proc(5)) of a process's stat line split by ProcessFields.
  static const std::string& Field(const std::vector<std::string>& f, std::size_t n) {
    static const std::string none;
    // A field beyond the end of the line comes back as an empty string, which ToU64 turns into 0.
    return n - 1 < f.size() ? f[n - 1] : none;
  }

  // Calls fn(fields, command name) for every process whose stat can be read (processes that end
  // meanwhile are left out).
  template <class F>
  void ForEachProcess(F&& fn) {
    DIR* dir = opendir(root_.c_str());
    if (!dir) return;
    std::vector<std::string> pids;
    while (dirent* e = readdir(dir)) {
      // Only names made of digits are processes; entries such as "self", "net" and "." fall out.
      if (e->d_name[0] >= '1' && e->d_name[0] <= '9' && std::strspn(e->d_name, "0123456789") == std::strlen(e->d_name))
        pids.push_back(e->d_name);
    }
    closedir(dir);
    // Shorter numbers first, then by text, gives numeric order without converting: "9" before
    // "10", "10" before "12".
    std::sort(pids.begin(), pids.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const auto& pid : pids) {
      const std::string line = ReadFile(root_ + "/" + pid + "/stat");
      // "pid (command name) state ppid ...": the name may hold blanks and parentheses.
      const auto open = line.find('(');
      // Searching from the end finds the true closing parenthesis: in "42 (a) b) S 1" the command
      // name is "a) b".
      const auto close = line.rfind(')');
      // A process that ended after the listing gives an empty line and is skipped here.
      if (open == std::string::npos || close == std::string::npos || close < open) continue;
      // The blank before the parenthesis is cut from the pid. With pid and name as the first two
      // entries, f[n - 1] is field n, which Field relies on.
      std::vector<std::string> f{line.substr(0, open - (open > 0 ? 1 : 0)), line.substr(open + 1, close - open - 1)};
      std::istringstream rest(line.substr(close + 1));
      for (std::string s; rest >> s;) f.push_back(s);
      fn(f, f[1]);
    }
  }

  void ReadStat() {
    std::istringstream in(ReadFile(root_ + "/stat"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      // Lines starting with "cpu" hold one list of tick counts each: "cpu" alone is the whole
      // machine, "cpu3" goes to cpus_[3].
      if (key.rfind("cpu", 0) == 0) {
        std::vector<std::uint64_t> times;
        for (std::string n; fields >> n;) times.push_back(ToU64(n));
        if (key == "cpu") cpuTotal_ = times;
        else cpus_[static_cast<int>(ToU64(key.substr(3)))] = times;
      } else {
        std::string value;
        fields >> value;
        // Keeps only the first number of other lines, so from the long "intr" line just the total
        // stays.
        stat_[key] = ToU64(value);
      }
    }
  }

  std::string root_;
  Clocks clocks_{};
  std::map<int, std::vector<std::uint64_t>> cpus_;
  std::vector<std::uint64_t> cpuTotal_;
  std::map<std::string, std::uint64_t> stat_;
};

// Time since boot including time suspended. It needs the same unit as the tick values from
// Ticks100Ns, as elapsed times are differences of the two.
std::uint64_t BootTime100Ns() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 10000000 + static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

// 100 ns units since 1 January 1601, the block's wall-clock time stamp.
std::uint64_t Wall100Ns() {
  constexpr std::uint64_t kEpochOffset = 116444736000000000ULL;  // 1601-01-01 to 1970-01-01
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return kEpochOffset + static_cast<std::uint64_t>(ts.tv_sec) * 10000000 + static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

std::string HostName() {
  char host[256] = {};
  // One byte is held back because a truncated name may come without its NUL; the zeroed array then
  // still ends it.
  gethostname(host, sizeof host - 1);
  return host;
}

void ThrowIfRemote(const std::string& machine) {
  if (IsLocalMachineName(machine)) return;
  throw std::system_error(EHOSTUNREACH, std::generic_category(),
                          "Cannot connect to " + machine + ": only this machine's performance data can be read");
}

// The data root of this machine. A block that did not fit is kept for the caller's next, larger
// read (for a few seconds), so that growing the buffer does not rebuild it each time.
class ProcPerformanceRoot final : public PerformanceDataRoot {
 public:
  explicit ProcPerformanceRoot(const ProcPerformanceSource& source) : source_(source) {}

  int QueryValue(const std::string& valueName, std::uint8_t* buffer, std::size_t& size) override {
    const auto now = std::chrono::steady_clock::now();
    // The age counts from when the block was built and a retry does not renew it, so a slow caller
    // gets fresh values, not a stale block.
    if (pendingName_ != valueName || now - pendingSince_ > std::chrono::seconds(5)) {
      try {
        pending_ = source_.BuildBlock(valueName);
      } catch (const std::system_error& e) {
        return e.code().value();
      } catch (const std::bad_alloc&) {
        return ENOMEM;
      }
      pendingName_ = valueName;
      pendingSince_ = now;
    }
    // Leaves size and the block as they are. A block of 70000 bytes asked for with 65536 is
    // refused and kept; a second call with 131072 copies it and sets size to 70000.
    if (pending_.size() > size) return kMoreData;
    std::memcpy(buffer, pending_.data(), pending_.size());
    size = pending_.size();
    pending_.clear();
    // Forgetting the name makes the next read of the same counters build a new block; rates need
    // two different snapshots.
    pendingName_.clear();
    return 0;
  }

 private:
  // Only a reference: the source must outlive the data roots it hands out.
  const ProcPerformanceSource& source_;
  std::vector<std::uint8_t> pending_;
  std::string pendingName_;
  std::chrono::steady_clock::time_point pendingSince_{};
};

}  // namespace

ProcPerformanceSource::ProcPerformanceSource(std::string procRoot) : procRoot_(std::move(procRoot)) {}

const std::vector<std::string>& ProcPerformanceSource::CounterTable() { return TitleTable().counter; }

const std::vector<std::string>& ProcPerformanceSource::HelpTable() { return TitleTable().help; }

std::unique_ptr<PerformanceDataRoot> ProcPerformanceSource::ConnectDataRoot(const std::string& machine) {
  ThrowIfRemote(machine);
  return std::make_unique<ProcPerformanceRoot>(*this);
}

// The registry is a new in-memory copy for each call and holds just the two name tables. Their
// numbers are the ones BuildBlock puts into its blocks, as both come from TitleTable.
std::unique_ptr<Registry> ProcPerformanceSource::ConnectRegistry(const std::string& machine) {
  ThrowIfRemote(machine);
  auto registry = std::make_unique<MemoryRegistry>();
  registry->WriteMultiString(kPerflibKey, "Counter", CounterTable());
  registry->WriteMultiString(kPerflibKey, "Help", HelpTable());
  return registry;
}

// Accepts "Global" for all objects, "Costly" for Process alone, both in either case, or object
// numbers separated by blanks: "2 16" gives System and Memory. Other words, or no word at all,
// throw EINVAL, before anything in /proc is read.
std::vector<std::uint8_t> ProcPerformanceSource::BuildBlock(const std::string& valueName) const {
  const Titles& titles = TitleTable();
  std::vector<bool> wanted(kObjectCount, false);
  if (strcasecmp(valueName.c_str(), "Global") == 0) {
    wanted.assign(kObjectCount, true);
  } else if (strcasecmp(valueName.c_str(), "Costly") == 0) {
    wanted[kProcess] = true;
  } else {
    std::istringstream in(valueName);
    std::string word;
    bool any = false;
    while (in >> word) {
      // Nine digits at most keep the number within 32 bits, so the cast below cannot cut it to the
      // number of another object.
      if (word.find_first_not_of("0123456789") != std::string::npos || word.size() > 9)
        throw std::system_error(EINVAL, std::generic_category(), "Unknown performance data value " + valueName);
      const auto index = static_cast<std::uint32_t>(ToU64(word));
      for (int o = 0; o < kObjectCount; ++o)
        if (titles.objectIndex[o] == index) wanted[o] = true;
      // A well-formed number that belongs to no object still counts, so asking for "34", a
      // counter, gives a block without objects and no error.
      any = true;
    }
    if (!any) throw std::system_error(EINVAL, std::generic_category(), "Unknown performance data value " + valueName);
  }
  ProcReader proc(procRoot_);
  // 10000000 is the number of clock units per second and matches the 100 ns unit of BootTime100Ns.
  Builder builder(HostName(), BootTime100Ns(), 10000000, Wall100Ns());
  using Step = void (ProcReader::*)(Builder&, std::uint32_t, const std::vector<PerformanceCounterSpec>&);
  static const Step steps[kObjectCount] = {&ProcReader::System,      &ProcReader::Memory,
                                           &ProcReader::Processor,   &ProcReader::LogicalDisk,
                                           &ProcReader::NetworkInterface, &ProcReader::Process};
  // Objects come out in catalogue order and once each, whatever the request looked like: "16 2 2"
  // gives the same objects as "2 16".
  for (int o = 0; o < kObjectCount; ++o)
    if (wanted[o]) (proc.*steps[o])(builder, titles.objectIndex[o], titles.specs[o]);
  return builder.Finish();
}

}  // namespace orl
