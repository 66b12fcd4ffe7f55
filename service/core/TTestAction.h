#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

#include "service/core/ActionFields.h"
#include "service/core/ChangeCounter.h"

namespace orl {

class PasswordScrambler;
class SqlStatement;
class TDBServer;

// One notification action of a test. Its fields are guarded by the record's own lock: readers take
// a copy (Get or Read), writers change them in one locked step (Update), which marks the record
// Modified. Any thread may call any member.
class TTestAction {
 public:
  // A new action with the defaults of ActionFields; Modified is true afterwards.
  explicit TTestAction(TDBServer* engine = nullptr);

  ActionFields Get() const {
    std::lock_guard g(mu_);
    return fields_;
  }
  template <class F>
  auto Read(F&& f) const {
    std::lock_guard g(mu_);
    return f(static_cast<const ActionFields&>(fields_));
  }
  // Runs f on the fields under the lock and sets Modified.
  template <class F>
  auto Update(F&& f) {
    std::lock_guard g(mu_);
    modified_ = true;
    ++version_;
    // The condition and repeat count decide whether the test's notification is pending, which the
    // status feed shows.
    struct BumpIfStateInputsChanged {
      const ActionFields& fields;
      const bool condition;
      const int repeat;
      ~BumpIfStateInputsChanged() {
        if (fields.CONDITION != condition || fields.REPEAT_COUNT != repeat) ChangeCounter::Bump();
      }
    } bump{fields_, fields_.CONDITION, fields_.REPEAT_COUNT};
    return f(fields_);
  }

  bool Modified() const;
  // Marks the fields as just loaded from storage: clears Modified and FailureNotified.
  void ClearModified();
  bool FailureNotified() const;
  void SetFailureNotified(bool value);
  TDBServer* Engine() const;
  void BindEngine(TDBServer* engine);

  // The fields of the current row of a statement over table ACTION, the password unscrambled.
  // Throws ConversionError for a password that does not unscramble, DatabaseError for a missing column.
  static ActionFields ReadRow(const SqlStatement& row, const PasswordScrambler& scrambler);

  // Reads the ACTION row of this action's GUID into the fields; clears Modified. Failures are ignored.
  void LoadFromDB();
  // Stores the action when Modified (edits its row or appends one), in one transaction that is
  // rolled back on failure; failures are ignored. Clears Modified unless the fields changed meanwhile.
  void SaveToDB();

 private:
  mutable std::mutex mu_;
  ActionFields fields_;
  bool modified_ = true;
  bool failureNotified_ = false;
  std::uint64_t version_ = 0;
  TDBServer* engine_;
};

}  // namespace orl
