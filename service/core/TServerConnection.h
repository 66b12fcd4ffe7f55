#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/core/ChangeCounter.h"
#include "common/SqlStatement.h"
#include "service/core/TTestAction.h"
#include "service/core/TestFields.h"

namespace orl {

class TDBServer;

// One test, or a folder (COMM_TYPE -1), with its actions. Shared by the scheduler, workers and
// request threads through std::shared_ptr, so a record lives while anyone still uses it. Fields are
// guarded by the record's lock: readers take a copy (Get, Read), writers change them in one locked
// step (Update), which marks the record Modified. Every member may be called from any thread.
//
// Storage operations catch their own failures and record "Fail - Test.<Operation>: <message>" in
// LAST_ERROR. Once RemoveFromDB has run the record is marked deleted and stores nothing any more,
// so a worker finishing a run of a deleted test cannot bring its row back.
class TServerConnection {
 public:
  // An empty record bound to the shared engine (which must outlive it); Modified is false.
  explicit TServerConnection(TDBServer& engine);
  TServerConnection(const TServerConnection&) = delete;
  TServerConnection& operator=(const TServerConnection&) = delete;

  TestFields Get() const {
    std::lock_guard g(mu_);
    return fields_;
  }
  template <class F>
  auto Read(F&& f) const {
    std::lock_guard g(mu_);
    return f(static_cast<const TestFields&>(fields_));
  }
  // Runs f(fields, state) under one lock, state being what GetConnectionStatus returns.
  template <class F>
  auto ReadWithState(F&& f) const {
    std::lock_guard g(mu_);
    return f(static_cast<const TestFields&>(fields_), StateLocked());
  }
  // Runs f on the fields under the lock and sets Modified. Bumps the ChangeCounter when the change
  // touches what the status feed shows (GUID, folder, ACTIVE, state), and its record-update count
  // on every update.
  template <class F>
  auto Update(F&& f) {
    std::lock_guard g(mu_);
    modified_ = true;
    ++version_;
    const FeedView before = FeedViewLocked();
    struct BumpIfShownChanged {
      const TServerConnection& self;
      const FeedView& before;
      ~BumpIfShownChanged() {
        if (!(self.FeedViewLocked() == before)) ChangeCounter::Bump();
        ChangeCounter::BumpRecordUpdate();
      }
    } bump{*this, before};
    return f(fields_);
  }

  std::string GUID() const {
    return Read([](const TestFields& t) { return t.GUID; });
  }
  bool Modified() const;
  bool Deleted() const;
  TDBServer& Engine() const { return engine_; }

  // The actions in order (the list is copied; the actions are shared).
  std::vector<std::shared_ptr<TTestAction>> Actions() const;
  // Gives the action a new GUID, sets its PARENT_GUID to this test's GUID, binds it to the engine,
  // sets its Modified and appends it. Does not store it.
  void AddAction(std::shared_ptr<TTestAction> action);
  // Appends an action as it is (used when loading).
  void AppendAction(std::shared_ptr<TTestAction> action);

  // State of the test: 0 pass, 1 notification pending, 2 fail.
  int GetConnectionStatus() const;
  // Asked of a depended-on test: whether its failure (or unconfirmed recovery) silences dependants.
  bool DependencyIsDown() const;
  // Largest REPEAT_COUNT among the success actions; 0 when there are none.
  int MaxSuccessRepeatCount() const;
  // A new, stored copy named "Copy of <name>" with copies of the actions under new GUIDs.
  std::shared_ptr<TServerConnection> CopyTest() const;
  // The same with the copy named name.
  std::shared_ptr<TServerConnection> CopyTest(const std::string& name) const;

  // The query of whole test rows: TEST's columns and, from TEST_CERTIFICATE, CERT_NOT_AFTER,
  // CERT_SUBJECT, CERT_ISSUER, CERT_CHECKED and CERT_VERIFY (NULL without a row). Append " WHERE ..."
  // or " ORDER BY ..." naming TEST's columns as TEST.<name>. Any thread.
  static const std::string& RowQuery();

  // Each storage operation clears Modified only when no change landed while it ran, so an edit made
  // meanwhile is stored by the next SaveToDB. Loads and stores include the test's TEST_CERTIFICATE
  // row (VERIFY_CERTIFICATE and CERTIFICATE); a store writes that row only when it changed.
  void LoadFromDB();
  // Stores the record when Modified (with the statistics reset when the stored kind differs).
  // A failure rolls the row back, writes "Fail - Test.SaveToDB: <message>" into LAST_ERROR and keeps
  // Modified, so the next store tries again; the history of the earlier kind is deleted in the same
  // transaction as the row of the new kind is written.
  void SaveToDB();
  // Deletes the row, its actions, history and certificate in one transaction; afterwards the record
  // stores nothing any more.
  void RemoveFromDB();
  void ClearDataFromDB();
  void LoadActionsFromDB();
  // Adds a TEST_DATA row; a NaN value (a failed run, which measured nothing) is stored as NULL.
  void AddDataValue(double timestamp, double value);
  void AddStatusEvent(int newState, int oldState, double timestamp, const std::string& text);
  void RemoveAction(const std::string& actionGuid);

  // Start-up reads all tests and all actions with one query each and hands the rows out here.
  // LoadFromRow does what LoadFromDB does with a row of TEST already read (same failure text).
  void LoadFromRow(const SqlStatement& row);
  // Appends the action of one ACTION row whose PARENT_GUID is this test's GUID, as LoadActionsFromDB
  // does. False when the row's password does not unscramble: the failure is recorded and the caller
  // gives this test no further rows. A row without a valid GUID is reported on stderr and skipped.
  bool LoadActionRow(const SqlStatement& row);
  // Records the failure of reading the actions ("Fail - Test.LoadActionsFromDB: <message>").
  void FailActionsLoad(const std::string& message);

 private:
  // What the status feed shows of the record. Needs mu_ held.
  struct FeedView {
    std::string guid;
    bool folder = false;
    bool active = false;
    int state = 0;
    bool operator==(const FeedView&) const = default;
  };
  FeedView FeedViewLocked() const;
  // GetConnectionStatus with mu_ held.
  int StateLocked() const;
  // The fields kept in TEST_CERTIFICATE.
  struct CertificateRow {
    bool verify = false;
    TestCertificate certificate;
    bool operator==(const CertificateRow&) const = default;
  };
  static CertificateRow CertificateRowOf(const TestFields& t) { return {t.VERIFY_CERTIFICATE, t.CERTIFICATE}; }
  // Reads the columns of a TEST row into fields; a password that does not unscramble throws after
  // the columns before it were read.
  void ReadColumns(const SqlStatement& row, TestFields& fields) const;
  // Adopts what a load read: found rows replace the fields; Modified is cleared when nothing changed
  // since seen; a failure is recorded.
  void AdoptLoaded(const TestFields& loaded, bool found, std::uint64_t seen, const std::string& failure);
  // Writes "Fail<marker><message>" into LAST_ERROR. With a version, Modified is cleared when no change
  // landed since the operation saw that version; without one, Modified is set (the text is stored by
  // the next SaveToDB).
  void RecordFailure(const char* marker, const std::string& message, std::optional<std::uint64_t> clearIfUnchangedSince);
  void ClearModifiedIfUnchanged(std::uint64_t seen);
  // Runs statements (bound to this record's GUID) in one write transaction; with deleteRecord, marks the
  // record deleted under the store lock first. Clears Modified when nothing changed meanwhile; a
  // failure is recorded with marker and answered false.
  bool Execute(const char* marker, const std::vector<const char*>& statements, bool deleteRecord);

  TDBServer& engine_;
  mutable std::mutex mu_;
  // Orders whole stores and deletions of this record. Taken only by a thread that already holds the
  // database's write transaction (or, on the main thread, the batch's): a batch holds the write lock
  // while its operations wait for this lock, so a thread that held this lock while waiting for the
  // write lock would stall both until the busy time-out.
  std::mutex storeMu_;
  TestFields fields_;
  std::vector<std::shared_ptr<TTestAction>> actions_;
  bool modified_ = false;
  bool deleted_ = false;
  std::uint64_t version_ = 0;
  // The TEST_CERTIFICATE row as last loaded or stored; none when unknown (then the next store writes it).
  std::optional<CertificateRow> storedCertificate_;
};

}  // namespace orl
