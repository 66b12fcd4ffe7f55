/*
 * Moves one notification action between memory and its ACTION row, and guards its flags with the
 * record's lock. Loading and storing both copy what they need under that lock, talk to the
 * database without holding it, then lock again to publish the result. A version number, raised by
 * each Update, tells a store whether its copy is still current.
 */
#include "service/core/TTestAction.h"

#include "common/PasswordScrambler.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"

namespace orl {

TTestAction::TTestAction(TDBServer* engine) : engine_(engine) {}

bool TTestAction::Modified() const {
  std::lock_guard g(mu_);
  return modified_;
}

void TTestAction::ClearModified() {
  std::lock_guard g(mu_);
  modified_ = false;
  failureNotified_ = false;
}

bool TTestAction::FailureNotified() const {
  std::lock_guard g(mu_);
  return failureNotified_;
}

void TTestAction::SetFailureNotified(bool value) {
  std::lock_guard g(mu_);
  failureNotified_ = value;
}

TDBServer* TTestAction::Engine() const {
  std::lock_guard g(mu_);
  return engine_;
}

void TTestAction::BindEngine(TDBServer* engine) {
  std::lock_guard g(mu_);
  engine_ = engine;
}

// Fills a local value and unscrambles the password last, so a throw gives the caller no half-read
// fields.
ActionFields TTestAction::ReadRow(const SqlStatement& row, const PasswordScrambler& scrambler) {
  ActionFields f;
  f.GUID = row.Text("GUID");
  f.PARENT_GUID = row.Text("PARENT_GUID");
  f.TYPE = row.Int("TYPE");
  f.TARGET = row.Text("TARGET");
  f.DETAIL = row.Text("DETAIL");
  f.CONDITION = row.Bool("CONDITION");
  f.REPEAT_COUNT = row.Int("REPEAT_COUNT");
  f.USE_DEFAULT = row.Bool("USE_DEFAULT");
  f.USERNAME = row.Text("USERNAME");
  f.PASSWORD = scrambler.Unscramble(row.Text("PASSWORD"));
  return f;
}

void TTestAction::LoadFromDB() {
  TDBServer* engine = Engine();
  const std::string guid = Read([](const ActionFields& a) { return a.GUID; });
  try {
    // Without an engine the load ends here, and Modified stays as it was.
    if (!engine) return;
    TDBClient db;
    db.Connect(*engine);
    auto st = db.Prepare("SELECT * FROM ACTION WHERE GUID = :GUID");
    st.Bind("GUID", guid);
    if (st.Step()) {
      ActionFields f = ReadRow(st, engine->Scrambler());
      f.GUID = guid;
      // This lock ends with the if block; the mutex is not recursive, so it must be free before
      // the lock below is taken.
      std::lock_guard g(mu_);
      fields_ = std::move(f);
      ChangeCounter::Bump();
    }
  } catch (const std::exception&) {
    // Failures of an action's load are ignored; the fields keep what they had.
  }
  std::lock_guard g(mu_);
  modified_ = false;
}

void TTestAction::SaveToDB() {
  ActionFields f;
  std::uint64_t seen;
  TDBServer* engine;
  {
    std::lock_guard g(mu_);
    if (!modified_) return;
    f = fields_;
    seen = version_;
    engine = engine_;
  }
  // Declared outside the try so that the handler can still roll back.
  TDBClient db;
  try {
    if (engine) {
      db.Connect(*engine);
      db.StartTransaction();
      // Looking up the row inside the transaction ties the choice of UPDATE or INSERT to the write
      // that follows. Both texts use the same ten parameter names, so one chain of binds serves
      // either.
      auto find = db.Prepare("SELECT 1 FROM ACTION WHERE GUID = :GUID");
      find.Bind("GUID", f.GUID);
      const bool exists = find.Step();
      auto st = db.Prepare(
          exists ? "UPDATE ACTION SET PARENT_GUID = :PARENT_GUID, TYPE = :TYPE, TARGET = :TARGET, DETAIL = :DETAIL, "
                   "CONDITION = :CONDITION, REPEAT_COUNT = :REPEAT_COUNT, USE_DEFAULT = :USE_DEFAULT, "
                   "USERNAME = :USERNAME, PASSWORD = :PASSWORD WHERE GUID = :GUID"
                 : "INSERT INTO ACTION (GUID, PARENT_GUID, TYPE, TARGET, DETAIL, CONDITION, REPEAT_COUNT, "
                   "USE_DEFAULT, USERNAME, PASSWORD) VALUES (:GUID, :PARENT_GUID, :TYPE, :TARGET, :DETAIL, "
                   ":CONDITION, :REPEAT_COUNT, :USE_DEFAULT, :USERNAME, :PASSWORD)");
      st.Bind("GUID", f.GUID)
          .Bind("PARENT_GUID", f.PARENT_GUID)
          .Bind("TYPE", f.TYPE)
          .Bind("TARGET", f.TARGET)
          .Bind("DETAIL", f.DETAIL)
          .Bind("CONDITION", f.CONDITION)
          .Bind("REPEAT_COUNT", f.REPEAT_COUNT)
          .Bind("USE_DEFAULT", f.USE_DEFAULT)
          .Bind("USERNAME", f.USERNAME)
          .Bind("PASSWORD", engine->Scrambler().Scramble(f.PASSWORD));
      st.Execute();
      db.Commit();
      // The callback takes the record's lock itself, so it must not run on a thread already
      // holding it.
      db.WhenBatchUndone([this] {  // not stored after all: the next store writes it
        std::lock_guard g(mu_);
        modified_ = true;
      });
    }
  } catch (const std::exception&) {
    db.Rollback();  // failures of an action's store are ignored
  }
  std::lock_guard g(mu_);
  // If an Update raises the version from 4 to 5 while the copy of 4 is being written, seen is 4,
  // Modified stays set and the next SaveToDB writes the newer fields.
  if (version_ == seen) modified_ = false;
}

}  // namespace orl
