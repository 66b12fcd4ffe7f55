/*
 * Keeps a registry in memory as one flat map from upper-cased full path to key record, each with
 * its own map of upper-cased value names. Lookups therefore ignore letter case, while the records
 * keep a spelling for listings. Public methods work under mu_; Ensure and Find take no lock and
 * rely on the caller holding it. The index of a value's variant alternative doubles as its kind,
 * so the order of the alternatives, of RegistryKind and of the numbers passed to Find must agree.
 */
#include "service/platform/MemoryRegistry.h"

#include <algorithm>
#include <cctype>

#include "common/Text.h"

namespace orl {
namespace {

// Path without leading, trailing or doubled backslashes.
std::string Clean(const std::string& key) {
  std::string out;
  for (char c : key) {
    // Skips a backslash at the start or after another one, so "\A\\B\" becomes "A\B\" here and
    // "A\B" after the trim below.
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// index must lie between 0 and 3, in the order of the variant's alternatives.
const char* KindText(std::size_t index) {
  static const char* const names[] = {"string", "integer", "binary", "multi-string"};
  return names[index];
}

}  // namespace

// Returns the record of key and creates it, with its missing parents, when needed. The caller
// holds mu_.
MemoryRegistry::Key& MemoryRegistry::Ensure(const std::string& key) {
  const std::string path = Clean(key);
  // Parents first, so that sub-key listings see every level.
  for (std::size_t p = path.find('\\'); p != std::string::npos; p = path.find('\\', p + 1)) {
    // For "A\B\C" this visits "A" and then "A\B". An empty path marks a record just created, so an
    // existing key keeps the spelling it was first given.
    auto& parent = keys_[Upper(path.substr(0, p))];
    if (parent.path.empty()) parent.path = path.substr(0, p);
  }
  auto& k = keys_[Upper(path)];
  if (k.path.empty()) k.path = path;
  return k;
}

// Looks up a value of the expected kind, with a separate error for a missing key, a missing value
// and a wrong kind. The caller holds mu_ and must copy from the reference before releasing it.
const MemoryRegistry::Value& MemoryRegistry::Find(const std::string& key, const std::string& name,
                                                  std::size_t kindIndex) {
  const auto k = keys_.find(Upper(Clean(key)));
  if (k == keys_.end()) throw RegistryError("Key not found: " + key);
  const auto v = k->second.values.find(Upper(name));
  if (v == k->second.values.end()) throw RegistryError("Value not found: " + key + "\\" + name);
  // Checked before the readers call std::get, so that a wrong kind surfaces as RegistryError and
  // not as a variant access error.
  if (v->second.data.index() != kindIndex)
    throw RegistryError("Value " + key + "\\" + name + " is not of kind " + KindText(kindIndex));
  return v->second;
}

void MemoryRegistry::Put(const std::string& key, const std::string& name, Data data) {
  std::lock_guard g(mu_);
  // Replaces an existing value whole: its kind may change, and the name takes the spelling of this
  // write.
  Ensure(key).values[Upper(name)] = Value{name, std::move(data)};
}

bool MemoryRegistry::KeyExists(const std::string& key) {
  std::lock_guard g(mu_);
  return keys_.count(Upper(Clean(key))) != 0;
}

void MemoryRegistry::CreateKey(const std::string& key) {
  std::lock_guard g(mu_);
  Ensure(key);
}

bool MemoryRegistry::ValueExists(const std::string& key, const std::string& name) {
  // Takes no lock itself, as ValueKind does.
  return ValueKind(key, name).has_value();
}

std::optional<RegistryKind> MemoryRegistry::ValueKind(const std::string& key, const std::string& name) {
  std::lock_guard g(mu_);
  const auto k = keys_.find(Upper(Clean(key)));
  if (k == keys_.end()) return std::nullopt;
  const auto v = k->second.values.find(Upper(name));
  if (v == k->second.values.end()) return std::nullopt;
  return static_cast<RegistryKind>(v->second.data.index());
}

std::string MemoryRegistry::ReadString(const std::string& key, const std::string& name) {
  std::lock_guard g(mu_);
  // The returned copy is made while the lock is still held.
  return std::get<std::string>(Find(key, name, 0).data);
}

std::int32_t MemoryRegistry::ReadInteger(const std::string& key, const std::string& name) {
  std::lock_guard g(mu_);
  return std::get<std::int32_t>(Find(key, name, 1).data);
}

std::vector<std::uint8_t> MemoryRegistry::ReadBinary(const std::string& key, const std::string& name) {
  std::lock_guard g(mu_);
  return std::get<std::vector<std::uint8_t>>(Find(key, name, 2).data);
}

std::vector<std::string> MemoryRegistry::ReadMultiString(const std::string& key, const std::string& name) {
  std::lock_guard g(mu_);
  return std::get<std::vector<std::string>>(Find(key, name, 3).data);
}

void MemoryRegistry::WriteString(const std::string& key, const std::string& name, const std::string& value) {
  // The type of the argument selects the variant's alternative, and with it the stored kind.
  Put(key, name, value);
}

void MemoryRegistry::WriteInteger(const std::string& key, const std::string& name, std::int32_t value) {
  Put(key, name, value);
}

void MemoryRegistry::WriteBinary(const std::string& key, const std::string& name,
                                 const std::vector<std::uint8_t>& value) {
  Put(key, name, value);
}

void MemoryRegistry::WriteMultiString(const std::string& key, const std::string& name,
                                      const std::vector<std::string>& value) {
  Put(key, name, value);
}

void MemoryRegistry::WriteValues(const std::string& key, const std::vector<RegistryValue>& values) {
  // One lock covers the whole batch, so no other thread reads it half written. The key is created
  // even when values is empty, and of two entries with the same name the later one wins.
  std::lock_guard g(mu_);
  auto& k = Ensure(key);
  for (const auto& v : values) {
    Data data;
    // Only the field that belongs to the kind is stored; the entry's other fields are ignored.
    switch (v.kind) {
      case RegistryKind::String: data = v.text; break;
      case RegistryKind::Integer: data = v.number; break;
      case RegistryKind::Binary: data = v.bytes; break;
      case RegistryKind::MultiString: data = v.strings; break;
    }
    k.values[Upper(v.name)] = Value{v.name, std::move(data)};
  }
}

bool MemoryRegistry::DeleteValue(const std::string& key, const std::string& name) {
  std::lock_guard g(mu_);
  const auto k = keys_.find(Upper(Clean(key)));
  // A missing key or value gives false. The key itself stays, even after its last value is gone.
  return k != keys_.end() && k->second.values.erase(Upper(name)) != 0;
}

std::vector<std::string> MemoryRegistry::SubKeyNames(const std::string& key) {
  std::lock_guard g(mu_);
  const std::string base = Upper(Clean(key));
  // The trailing backslash keeps "AB" from counting as a child of "A"; for the root the prefix is
  // empty and matches every path.
  const std::string prefix = base.empty() ? std::string() : base + "\\";
  std::vector<std::string> out;
  for (const auto& [upper, k] : keys_) {
    // The length test leaves out the key itself and, for the root, a record with an empty path.
    if (upper.size() <= prefix.size() || upper.compare(0, prefix.size(), prefix) != 0) continue;
    // Only direct children count: below "A", the path "A\B" is listed as "B", while "A\B\C" is
    // passed over.
    if (upper.find('\\', prefix.size()) != std::string::npos) continue;
    // Cuts the name from the original spelling by the length of the upper-cased prefix, so Upper
    // must not change a path's length.
    out.push_back(k.path.substr(prefix.size()));
  }
  return out;
}

std::vector<std::string> MemoryRegistry::ValueNames(const std::string& key) {
  std::lock_guard g(mu_);
  std::vector<std::string> out;
  const auto k = keys_.find(Upper(Clean(key)));
  // A missing key gives an empty list, where the Read methods would throw.
  if (k == keys_.end()) return out;
  for (const auto& [upper, v] : k->second.values) out.push_back(v.name);
  return out;
}

}  // namespace orl
