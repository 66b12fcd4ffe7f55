#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace orl {

// The state one browser keeps across requests. Its lock guards the values and the composing of
// responses that the dispatcher does under the session (Lock()). Any thread.
class HttpSession {
 public:
  explicit HttpSession(std::string id) : id_(std::move(id)) {}

  // The identifier: 32 lower-case hexadecimal digits, safe in a cookie and in a file name.
  const std::string& Id() const { return id_; }
  std::mutex& Lock() { return mu_; }
  // Values by name; a missing value reads as empty. Callers hold Lock().
  std::string Value(const std::string& name) const;
  void SetValue(const std::string& name, const std::string& value);
  void RemoveValue(const std::string& name) { values_.erase(name); }

 private:
  friend class HttpSessionStore;
  std::string id_;
  std::mutex mu_;
  std::map<std::string, std::string> values_;
  std::chrono::steady_clock::time_point lastUsed_{};
};

}  // namespace orl
