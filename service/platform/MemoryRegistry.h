#pragma once

#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "common/Registry.h"

namespace orl {

// A Registry held in memory only: for values that the program builds itself (the counter name
// table of the performance data) and for tests. Key paths and names compare without regard to
// letter case; a key exists once it was created or a value was written under it (its parents
// exist with it). Thread-safe.
class MemoryRegistry final : public Registry {
 public:
  bool KeyExists(const std::string& key) override;
  void CreateKey(const std::string& key) override;
  bool ValueExists(const std::string& key, const std::string& name) override;
  std::optional<RegistryKind> ValueKind(const std::string& key, const std::string& name) override;

  std::string ReadString(const std::string& key, const std::string& name) override;
  std::int32_t ReadInteger(const std::string& key, const std::string& name) override;
  std::vector<std::uint8_t> ReadBinary(const std::string& key, const std::string& name) override;
  std::vector<std::string> ReadMultiString(const std::string& key, const std::string& name) override;

  void WriteString(const std::string& key, const std::string& name, const std::string& value) override;
  void WriteInteger(const std::string& key, const std::string& name, std::int32_t value) override;
  void WriteBinary(const std::string& key, const std::string& name, const std::vector<std::uint8_t>& value) override;
  void WriteMultiString(const std::string& key, const std::string& name,
                        const std::vector<std::string>& value) override;
  void WriteValues(const std::string& key, const std::vector<RegistryValue>& values) override;

  bool DeleteValue(const std::string& key, const std::string& name) override;
  std::vector<std::string> SubKeyNames(const std::string& key) override;
  std::vector<std::string> ValueNames(const std::string& key) override;

 private:
  using Data = std::variant<std::string, std::int32_t, std::vector<std::uint8_t>, std::vector<std::string>>;
  struct Value {
    std::string name;  // as written
    Data data;
  };
  struct Key {
    std::string path;                     // as created
    std::map<std::string, Value> values;  // by upper-case name
  };

  Key& Ensure(const std::string& key);  // under mu_
  const Value& Find(const std::string& key, const std::string& name, std::size_t kindIndex);  // under mu_
  void Put(const std::string& key, const std::string& name, Data data);

  std::mutex mu_;
  std::map<std::string, Key> keys_;  // by normalized (upper-case, no outer backslashes) path
};

}  // namespace orl
