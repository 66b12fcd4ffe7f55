#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orl {

// A failure of the settings store: a missing value or key, a value of another kind, a malformed
// hive file (the message names the file and line), or a file that cannot be read or written.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class RegistryKind { String, Integer, Binary, MultiString };

// One named value of any kind, for writing several values in one step.
struct RegistryValue {
  std::string name;
  RegistryKind kind = RegistryKind::String;
  std::string text;                  // String
  std::int32_t number = 0;           // Integer
  std::vector<std::uint8_t> bytes;   // Binary
  std::vector<std::string> strings;  // MultiString

  static RegistryValue String(std::string name, std::string value) {
    RegistryValue v{std::move(name), RegistryKind::String};
    v.text = std::move(value);
    return v;
  }
  static RegistryValue Integer(std::string name, std::int32_t value) {
    RegistryValue v{std::move(name), RegistryKind::Integer};
    v.number = value;
    return v;
  }
  static RegistryValue Binary(std::string name, std::vector<std::uint8_t> value) {
    RegistryValue v{std::move(name), RegistryKind::Binary};
    v.bytes = std::move(value);
    return v;
  }
};

// One hive of typed values under backslash-separated key paths ("Software\\Maker\\Product").
// Key and value names compare without regard to case. Every operation is atomic with respect to
// other threads and processes using the same hive; all throw RegistryError on failure.
class Registry {
 public:
  virtual ~Registry() = default;

  virtual bool KeyExists(const std::string& key) = 0;
  // Creates the key and its parents when missing; nothing happens when it exists.
  virtual void CreateKey(const std::string& key) = 0;
  virtual bool ValueExists(const std::string& key, const std::string& name) = 0;
  // The kind of a value, or nothing when the value does not exist.
  virtual std::optional<RegistryKind> ValueKind(const std::string& key, const std::string& name) = 0;

  // Reads a value; a missing value or one of another kind is an error.
  virtual std::string ReadString(const std::string& key, const std::string& name) = 0;
  virtual std::int32_t ReadInteger(const std::string& key, const std::string& name) = 0;
  virtual std::vector<std::uint8_t> ReadBinary(const std::string& key, const std::string& name) = 0;
  virtual std::vector<std::string> ReadMultiString(const std::string& key, const std::string& name) = 0;

  // Writes a value (replacing one of any kind), creating the key when missing.
  virtual void WriteString(const std::string& key, const std::string& name, const std::string& value) = 0;
  virtual void WriteInteger(const std::string& key, const std::string& name, std::int32_t value) = 0;
  virtual void WriteBinary(const std::string& key, const std::string& name, const std::vector<std::uint8_t>& value) = 0;
  virtual void WriteMultiString(const std::string& key, const std::string& name,
                                const std::vector<std::string>& value) = 0;

  // Writes several values of one key in a single step: all of them or, on failure, none.
  virtual void WriteValues(const std::string& key, const std::vector<RegistryValue>& values) = 0;

  // Removes a value; returns false when it did not exist.
  virtual bool DeleteValue(const std::string& key, const std::string& name) = 0;
  // Names of the direct sub-keys, and of the values, of a key (empty when the key is missing).
  virtual std::vector<std::string> SubKeyNames(const std::string& key) = 0;
  virtual std::vector<std::string> ValueNames(const std::string& key) = 0;
};

}  // namespace orl
