#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service/platform/TPerformanceDataSnapshot.h"

namespace orl {

class PerformanceDataRoot;
class PerformanceDataSource;

// Reads the performance data of a machine and presents its objects, counters and instances by
// name. Queries read the current snapshot; the first query (and the first after RemoteMachine or
// PerformanceObject changed) initialises the reader: it connects to the machine's performance data
// root, loads the counter name and help tables from the machine's registry and takes a snapshot.
// Errors (a machine that cannot be connected: std::system_error; a refused name table read:
// RegistryError; a bad block: PerformanceDataError; an object index out of range:
// std::out_of_range) reach the caller. A reader belongs to the thread that created it.
class TPerformanceData {
 public:
  static constexpr const char* kDefaultObject = "Global";

  // source must outlive the reader.
  explicit TPerformanceData(PerformanceDataSource& source);
  ~TPerformanceData();
  TPerformanceData(const TPerformanceData&) = delete;
  TPerformanceData& operator=(const TPerformanceData&) = delete;

  const std::string& RemoteMachine() const { return remoteMachine_; }
  // Empty for this machine. Setting another value invalidates the reader.
  void SetRemoteMachine(const std::string& machine);
  const std::string& PerformanceObject() const { return performanceObject_; }
  // The value name asked for when a snapshot is taken ("Global": every object). Setting another
  // value invalidates the reader.
  void SetPerformanceObject(const std::string& object);
  bool Initialised() const { return initialised_; }

  // Initialises when needed; then the current snapshot becomes the previous one (the older one is
  // freed) and a new one is read and returned.
  TPerformanceDataSnapshot& TakeSnapshot();
  // The snapshots; null before the first one.
  TPerformanceDataSnapshot* CurrentSnapshot() const { return current_.get(); }
  TPerformanceDataSnapshot* PreviousSnapshot() const { return previous_.get(); }

  int ObjectCount();
  std::string ObjectName(int object);
  int CounterCount(int object);
  std::string CounterName(int object, int counter);
  int InstanceCount(int object);
  std::string InstanceName(int object, int instance);

  // Finds "object", "object\counter" or "object\instance\counter" (letter case ignored; the first
  // match wins). Returns true when every part given was found; the indices are -1 where not found
  // or not asked for.
  bool FindPath(const std::string& path, int& object, int& counter, int& instance);

  // The name tables: title index in decimal and its text, alternately.
  const std::vector<std::string>& CounterNames() const { return counterNames_; }
  const std::vector<std::string>& HelpTexts() const { return helpTexts_; }

 private:
  void Initialise();
  TPerformanceDataSnapshot& Current();

  PerformanceDataSource& source_;
  std::string remoteMachine_;
  std::string performanceObject_ = kDefaultObject;
  std::unique_ptr<PerformanceDataRoot> dataKey_;
  std::vector<std::string> counterNames_;
  std::vector<std::string> helpTexts_;
  std::unique_ptr<TPerformanceDataSnapshot> current_;
  std::unique_ptr<TPerformanceDataSnapshot> previous_;
  bool initialised_ = false;
};

}  // namespace orl
