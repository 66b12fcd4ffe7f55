/*
 * Keeps records in two containers under one mutex: a vector for list order and a map of per-GUID
 * vectors for look-ups. Add, Remove and Clear update both under one lock, so readers find them in
 * step. Readers get copies of the pointers.
 */
#include "service/engine/TestList.h"

#include <algorithm>

#include "service/core/ChangeCounter.h"

namespace orl {

TestList::TestList() {
  // A list made where another stood is a different list to whoever keyed something on the address.
  ChangeCounter::Bump();
}

std::vector<TestList::Ptr> TestList::Snapshot() const {
  std::lock_guard g(mu_);
  return records_;
}

std::size_t TestList::Size() const {
  std::lock_guard g(mu_);
  return records_.size();
}

void TestList::Add(Ptr record) {
  const std::string guid = record->GUID();
  std::lock_guard g(mu_);
  // Copied here first, because the move below leaves record null.
  byGuid_[guid].push_back(record);
  records_.push_back(std::move(record));
  ChangeCounter::Bump();
}

bool TestList::Remove(const Ptr& record) {
  std::lock_guard g(mu_);
  const auto it = std::find(records_.begin(), records_.end(), record);
  if (it == records_.end()) return false;
  records_.erase(it);
  ChangeCounter::Bump();
  // Searches the buckets by pointer, so the match doesn't depend on what the record's GUID reads
  // now.
  for (auto bucket = byGuid_.begin(); bucket != byGuid_.end(); ++bucket) {
    auto& v = bucket->second;
    const auto at = std::find(v.begin(), v.end(), record);
    if (at == v.end()) continue;
    v.erase(at);
    // Erasing invalidates bucket, so the loop must break before incrementing it.
    if (v.empty()) byGuid_.erase(bucket);
    break;
  }
  return true;
}

void TestList::Clear() {
  std::lock_guard g(mu_);
  records_.clear();
  byGuid_.clear();
  ChangeCounter::Bump();
}

TestList::Ptr TestList::FindLast(const std::string& guid) const {
  std::lock_guard g(mu_);
  const auto it = byGuid_.find(guid);
  return it == byGuid_.end() || it->second.empty() ? nullptr : it->second.back();
}

std::vector<TestList::Ptr> TestList::FindAll(const std::string& guid) const {
  std::lock_guard g(mu_);
  const auto it = byGuid_.find(guid);
  return it == byGuid_.end() ? std::vector<Ptr>{} : it->second;
}

}  // namespace orl
