#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/core/TServerConnection.h"

namespace orl {

// The kernel's ordered list of every test and folder, in load order with new records appended.
// Guarded by its own lock; readers iterate a snapshot, so records may be added and removed while a
// pass or a page walks the list, and a removed record lives on while anyone still holds it.
// A GUID index kept with the list answers look-ups without a scan. Every change to the list bumps
// the ChangeCounter. Any thread.
class TestList {
 public:
  using Ptr = std::shared_ptr<TServerConnection>;

  TestList();

  std::vector<Ptr> Snapshot() const;
  std::size_t Size() const;
  // Appends a record; its GUID must be set already (it is indexed now).
  void Add(Ptr record);
  // Removes that record (by identity); false when it was not in the list.
  bool Remove(const Ptr& record);
  void Clear();
  // The last record in list order whose GUID equals guid exactly; null when none.
  Ptr FindLast(const std::string& guid) const;
  // Every record whose GUID equals guid exactly, in list order.
  std::vector<Ptr> FindAll(const std::string& guid) const;

 private:
  mutable std::mutex mu_;
  std::vector<Ptr> records_;
  std::unordered_map<std::string, std::vector<Ptr>> byGuid_;  // per GUID, in list order
};

}  // namespace orl
