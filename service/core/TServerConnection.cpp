/*
 * Keeps one test with its actions in memory and moves it between there and the database. Loads and
 * stores copy the fields under mu_, work on the database without holding it, and then compare
 * version_ with the number they saw, so that a change made meanwhile keeps modified_ set. storeMu_
 * orders loads, stores, history rows and the deletion of one record; where a write transaction is
 * used, it is started before storeMu_ is taken. Exceptions caught in database work end up in
 * LAST_ERROR through RecordFailure. Each method whose name ends in "Locked" expects its caller to
 * hold mu_.
 */
#include "service/core/TServerConnection.h"

#include <cstdio>
#include <optional>
#include <variant>

#include "common/Guid.h"
#include "common/PasswordScrambler.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "service/core/ErrorText.h"

namespace orl {
namespace {

using Member = std::variant<std::string TestFields::*, int TestFields::*, bool TestFields::*, double TestFields::*>;

// One column of table TEST and its field. The same table drives the reading, the SQL text and the
// binding, so these cannot drift apart; the variant alternative selects the conversion.
struct Column {
  const char* name;
  Member member;
};

// The columns of table TEST in their order.
const Column kColumns[] = {
    {"GUID", &TestFields::GUID},
    {"PARENT_GUID", &TestFields::PARENT_GUID},
    {"DEPENDANT_GUID", &TestFields::DEPENDANT_GUID},
    {"NAME", &TestFields::NAME},
    {"ADDRESS", &TestFields::ADDRESS},
    {"PORT", &TestFields::PORT},
    {"USE_SSL", &TestFields::USE_SSL},
    {"USE_AUTHENTICATION", &TestFields::USE_AUTHENTICATION},
    {"ACTIVE", &TestFields::ACTIVE},
    {"COMM_TYPE", &TestFields::COMM_TYPE},
    {"EVENT_LOG_TYPE", &TestFields::EVENT_LOG_TYPE},
    {"USERNAME", &TestFields::USERNAME},
    {"PASSWORD", &TestFields::PASSWORD},
    {"STATUS", &TestFields::STATUS},
    {"PREVIOUS_STATUS", &TestFields::PREVIOUS_STATUS},
    {"INTERVAL", &TestFields::INTERVAL},
    {"INTERVAL_SECONDS", &TestFields::INTERVAL_SECONDS},
    {"TESTS_SINCE_CHANGE", &TestFields::TESTS_SINCE_CHANGE},
    {"TOTAL_TESTS", &TestFields::TOTAL_TESTS},
    {"TOTAL_SUCCESSFUL_TESTS", &TestFields::TOTAL_SUCCESSFUL_TESTS},
    {"SERVICE_NAME", &TestFields::SERVICE_NAME},
    {"LAST_ERROR", &TestFields::LAST_ERROR},
    {"PERF_OBJECT", &TestFields::PERF_OBJECT},
    {"PERF_INSTANCE", &TestFields::PERF_INSTANCE},
    {"PERF_COUNTER", &TestFields::PERF_COUNTER},
    {"PING_TIMEOUT", &TestFields::PING_TIMEOUT},
    {"FAILCON", &TestFields::FAILCON},
    {"FAILCON_TEXT_VALUE", &TestFields::FAILCON_TEXT_VALUE},
    {"FAILCON_VALUE", &TestFields::FAILCON_VALUE},
    {"RESULT_VALUE", &TestFields::RESULT_VALUE},
    {"LAST_TESTED", &TestFields::LAST_TESTED},
    {"MONITORING_STARTED", &TestFields::MONITORING_STARTED},
};

// Compares as string_view because == on two char pointers would compare addresses. The column
// found here is the one that goes through the scrambler in both directions.
bool IsPassword(const Column& c) { return std::string_view(c.name) == "PASSWORD"; }

// "UPDATE TEST SET A = :A, ... WHERE GUID = :KEY" or "INSERT INTO TEST (A, ...) VALUES (:A, ...)".
std::string WriteStatement(bool update) {
  // The three lists grow in one loop, so the names and the placeholders of an INSERT stay in step.
  std::string names, values, sets;
  for (const auto& c : kColumns) {
    const std::string n = c.name;
    if (!names.empty()) {
      names += ", ";
      values += ", ";
      sets += ", ";
    }
    names += n;
    values += ":" + n;
    sets += n + " = :" + n;
  }
  // KEY is no column name, so the loop over kColumns does not bind it; SaveToDB binds it
  // separately for an UPDATE.
  return update ? "UPDATE TEST SET " + sets + " WHERE GUID = :KEY"
                : "INSERT INTO TEST (" + names + ") VALUES (" + values + ")";
}

// Whether a row read by RowQuery carries the TEST_CERTIFICATE columns.
bool HasCertificateColumns(const SqlStatement& row) { return row.ColumnIndex("CERT_VERIFY") >= 0; }

// The TEST_CERTIFICATE columns of a row read by RowQuery (all NULL, so all empty, without a row).
void ReadCertificateColumns(const SqlStatement& row, TestFields& t) {
  // The indexes are used unchecked. The caller first asks HasCertificateColumns, which tests
  // CERT_VERIFY alone and relies on RowQuery selecting the five columns together.
  t.CERTIFICATE.NOT_AFTER = row.Double(row.ColumnIndex("CERT_NOT_AFTER"));
  t.CERTIFICATE.SUBJECT = row.Text(row.ColumnIndex("CERT_SUBJECT"));
  t.CERTIFICATE.ISSUER = row.Text(row.ColumnIndex("CERT_ISSUER"));
  t.CERTIFICATE.CHECKED = row.Double(row.ColumnIndex("CERT_CHECKED"));
  t.VERIFY_CERTIFICATE = row.Bool(row.ColumnIndex("CERT_VERIFY"));
}

// RecordFailure puts a marker between "Fail" and the message, so LAST_ERROR reads like "Fail -
// Test.LoadFromDB: " followed by the reason.
const char kLoadMarker[] = " - Test.LoadFromDB: ";
const char kSaveMarker[] = " - Test.SaveToDB: ";
const char kRemoveMarker[] = " - Test.RemoveFromDB: ";
const char kClearMarker[] = " - Test.ClearDataFromDB: ";
const char kLoadActionsMarker[] = " - Test.LoadActionsFromDB: ";
const char kAddDataMarker[] = " - Test.AddDataValue: ";
const char kAddEventMarker[] = " - Test.AddStatusEvent: ";
const char kRemoveActionMarker[] = " - Test.RemoveAction: ";

}  // namespace

TServerConnection::TServerConnection(TDBServer& engine) : engine_(engine) {}

// The LEFT JOIN keeps a test that has no certificate row. The CERT_ aliases let ReadColumns find
// the joined columns by name, apart from those of TEST. The text has no WHERE clause, so a caller
// can append its own, as LoadFromDB does.
const std::string& TServerConnection::RowQuery() {
  static const std::string kQuery =
      "SELECT TEST.*, C.NOT_AFTER AS CERT_NOT_AFTER, C.SUBJECT AS CERT_SUBJECT, C.ISSUER AS CERT_ISSUER, "
      "C.CHECKED AS CERT_CHECKED, C.VERIFY AS CERT_VERIFY FROM TEST LEFT JOIN TEST_CERTIFICATE AS C ON C.GUID = TEST.GUID";
  return kQuery;
}

bool TServerConnection::Modified() const {
  std::lock_guard g(mu_);
  return modified_;
}

bool TServerConnection::Deleted() const {
  std::lock_guard g(mu_);
  return deleted_;
}

// Returns a copy of the list, so callers can walk it without mu_; the shared pointers keep an
// action alive even if RemoveAction takes it out meanwhile.
std::vector<std::shared_ptr<TTestAction>> TServerConnection::Actions() const {
  std::lock_guard g(mu_);
  return actions_;
}

// Gives the action a new GUID and this test as parent, replacing what it had, then adds it to the
// list. The action is not stored here.
void TServerConnection::AddAction(std::shared_ptr<TTestAction> action) {
  const std::string guid = GUID();
  action->Update([&](ActionFields& a) {
    a.GUID = NewGuid();
    a.PARENT_GUID = guid;
  });
  // The engine is bound before the action enters the list, so whoever finds it there can already
  // use it.
  action->BindEngine(&engine_);
  AppendAction(std::move(action));
}

void TServerConnection::AppendAction(std::shared_ptr<TTestAction> action) {
  std::lock_guard g(mu_);
  actions_.push_back(std::move(action));
  ChangeCounter::Bump();
}

namespace {
// Whether some action reacting to the given outcome still waits for its repeat count.
bool AnyActionWaiting(const std::vector<std::shared_ptr<TTestAction>>& actions, bool failureActions, int since) {
  for (const auto& a : actions) {
    const bool waiting = a->Read([&](const ActionFields& f) { return f.CONDITION == failureActions && f.REPEAT_COUNT > since; });
    if (waiting) return true;
  }
  return false;
}
}  // namespace

int TServerConnection::GetConnectionStatus() const {
  std::lock_guard g(mu_);
  return StateLocked();
}

// The caller holds mu_, so the four values belong to the same moment.
TServerConnection::FeedView TServerConnection::FeedViewLocked() const {
  return FeedView{fields_.GUID, fields_.IsFolder(), fields_.ACTIVE, StateLocked()};
}

// Gives 0 for up, 2 for down and 1 while an action for the current outcome still waits. A failing
// test with one failure action of REPEAT_COUNT 3 gives 1 at two tests since the change and 2 at
// three; without actions it gives 2 at once. The caller holds mu_.
int TServerConnection::StateLocked() const {
  if (fields_.STATUS > 0) return AnyActionWaiting(actions_, true, fields_.TESTS_SINCE_CHANGE) ? 1 : 2;
  return AnyActionWaiting(actions_, false, fields_.TESTS_SINCE_CHANGE) ? 1 : 0;
}

// Splits the in-between state 1 of StateLocked by direction: a failing test does not count as down
// until no failure action waits, and a recovering one stays down until no success action waits.
// Dependants thus follow a change only once it has lasted as long as the actions ask.
bool TServerConnection::DependencyIsDown() const {
  std::lock_guard g(mu_);
  if (fields_.STATUS > 0) return !AnyActionWaiting(actions_, true, fields_.TESTS_SINCE_CHANGE);
  return AnyActionWaiting(actions_, false, fields_.TESTS_SINCE_CHANGE);
}

// The largest REPEAT_COUNT among the actions that react to success; 0 when there is none.
int TServerConnection::MaxSuccessRepeatCount() const {
  int best = 0;
  for (const auto& a : Actions()) {
    const auto f = a->Get();
    if (!f.CONDITION && f.REPEAT_COUNT > best) best = f.REPEAT_COUNT;
  }
  return best;
}

std::shared_ptr<TServerConnection> TServerConnection::CopyTest() const { return CopyTest("Copy of " + Get().NAME); }

// Builds a new test with the same setup and copies of the actions, stores it and returns it.
// STATUS, LAST_ERROR, RESULT_VALUE, LAST_TESTED, MONITORING_STARTED and the certificate details
// are left at their defaults. The counters are copied, but the closing SaveToDB finds no row under
// the new GUID, takes the stored kind as 0 and so calls ResetStatistics when COMM_TYPE is anything
// else.
std::shared_ptr<TServerConnection> TServerConnection::CopyTest(const std::string& name) const {
  const TestFields src = Get();
  auto copy = std::make_shared<TServerConnection>(engine_);
  copy->Update([&](TestFields& t) {
    t.GUID = NewGuid();
    t.PARENT_GUID = src.PARENT_GUID;
    t.DEPENDANT_GUID = src.DEPENDANT_GUID;
    t.ADDRESS = src.ADDRESS;
    t.PORT = src.PORT;
    t.USE_SSL = src.USE_SSL;
    t.USE_AUTHENTICATION = src.USE_AUTHENTICATION;
    t.COMM_TYPE = src.COMM_TYPE;
    t.FAILCON = src.FAILCON;
    t.EVENT_LOG_TYPE = src.EVENT_LOG_TYPE;
    t.USERNAME = src.USERNAME;
    t.PERF_OBJECT = src.PERF_OBJECT;
    t.PERF_INSTANCE = src.PERF_INSTANCE;
    t.PERF_COUNTER = src.PERF_COUNTER;
    t.PING_TIMEOUT = src.PING_TIMEOUT;
    t.PASSWORD = src.PASSWORD;
    t.PREVIOUS_STATUS = src.PREVIOUS_STATUS;
    t.INTERVAL = src.INTERVAL;
    t.INTERVAL_SECONDS = src.INTERVAL_SECONDS;
    t.TESTS_SINCE_CHANGE = src.TESTS_SINCE_CHANGE;
    t.TOTAL_TESTS = src.TOTAL_TESTS;
    t.TOTAL_SUCCESSFUL_TESTS = src.TOTAL_SUCCESSFUL_TESTS;
    t.SERVICE_NAME = src.SERVICE_NAME;
    t.FAILCON_VALUE = src.FAILCON_VALUE;
    t.FAILCON_TEXT_VALUE = src.FAILCON_TEXT_VALUE;
    t.ACTIVE = src.ACTIVE;
    t.VERIFY_CERTIFICATE = src.VERIFY_CERTIFICATE;
    t.NAME = name;
  });
  const std::string copyGuid = copy->GUID();
  for (const auto& a : Actions()) {
    const ActionFields af = a->Get();
    auto action = std::make_shared<TTestAction>(&engine_);
    action->Update([&](ActionFields& n) {
      // Takes over all fields first and then replaces the two GUIDs; the other way round the copy
      // would keep the identity of the original action.
      n = af;
      n.GUID = NewGuid();
      n.PARENT_GUID = copyGuid;
    });
    action->SaveToDB();
    copy->AppendAction(std::move(action));
  }
  copy->SaveToDB();
  return copy;
}

// Puts the failure into LAST_ERROR, which is itself a change and so raises version_. With no
// version given, modified_ ends up set and the text reaches the database with the next store. With
// one, modified_ is cleared if version_ still equals it and set otherwise. Takes mu_, so the
// caller must not hold it.
void TServerConnection::RecordFailure(const char* marker, const std::string& message,
                                      std::optional<std::uint64_t> clearIfUnchangedSince) {
  std::lock_guard g(mu_);
  // Modified is cleared only when nothing changed since the operation took its snapshot; an edit
  // made meanwhile must still reach the database with the next store.
  const bool clear = clearIfUnchangedSince && version_ == *clearIfUnchangedSince;
  fields_.LAST_ERROR = std::string("Fail") + marker + message;
  ++version_;
  modified_ = !clear;
}

// Ends a successful operation. If the snapshot was taken at version 7 and version_ is now 8, the
// flag stays set, because the newer content has not been stored.
void TServerConnection::ClearModifiedIfUnchanged(std::uint64_t seen) {
  std::lock_guard g(mu_);
  if (version_ == seen) modified_ = false;
}

// Overwrites the fields whose columns the row has; for a missing column the field keeps the value
// loaded came with. When Unscramble throws at PASSWORD, the columns ahead of it in kColumns are
// already taken over and the later ones keep their former values.
void TServerConnection::ReadColumns(const SqlStatement& st, TestFields& loaded) const {
  for (const auto& c : kColumns) {
    const int i = st.ColumnIndex(c.name);
    if (i < 0) continue;
    std::visit(
        [&](auto member) {
          using V = std::remove_reference_t<decltype(loaded.*member)>;
          if constexpr (std::is_same_v<V, std::string>) {
            loaded.*member = IsPassword(c) ? engine_.Scrambler().Unscramble(st.Text(i)) : st.Text(i);
          } else if constexpr (std::is_same_v<V, int>) {
            loaded.*member = st.Int(i);
          } else if constexpr (std::is_same_v<V, bool>) {
            loaded.*member = st.Bool(i);
          } else {
            loaded.*member = st.Double(i);
          }
        },
        c.member);
  }
  if (HasCertificateColumns(st)) ReadCertificateColumns(st, loaded);
}

// Second half of both loads: puts the loaded fields in place and settles modified_. When found is
// false the fields stay as they are. If version_ was 7 at the snapshot and still is, it becomes 8,
// the flag is cleared and seen moves to 8 as well; otherwise seen stays old and the flag keeps its
// value.
void TServerConnection::AdoptLoaded(const TestFields& loaded, bool found, std::uint64_t seen, const std::string& failure) {
  {
    std::lock_guard g(mu_);
    const bool unchanged = version_ == seen;
    if (found) {
      fields_ = loaded;
      ++version_;
      ChangeCounter::Bump();
    }
    if (unchanged) {
      // Without this the load's own step of version_ would look like a foreign edit to
      // RecordFailure, which would then set modified_.
      seen = version_;
      modified_ = false;
    }
  }
  // Called after the block because RecordFailure takes mu_ itself.
  if (!failure.empty()) RecordFailure(kLoadMarker, failure, seen);
}

void TServerConnection::LoadFromDB() {
  // Held until the fields are adopted, so that no store of this record slips in between reading
  // the row and putting it in place.
  std::lock_guard store(storeMu_);
  TestFields loaded;
  std::uint64_t seen;
  {
    std::lock_guard g(mu_);
    // Starting from the current fields gives columns that are missing or not reached a value to
    // keep.
    loaded = fields_;
    seen = version_;
  }
  const std::string guid = loaded.GUID;
  bool found = false;
  std::string failure;
  try {
    TDBClient db;
    db.Connect(engine_);
    auto st = db.Prepare(RowQuery() + " WHERE TEST.GUID = :GUID");
    st.Bind("GUID", guid);
    if (st.Step()) {
      // Set before the columns are read, so that AdoptLoaded also takes over a row that failed
      // halfway.
      found = true;
      ReadColumns(st, loaded);
      std::lock_guard g(mu_);
      // Remembers what TEST_CERTIFICATE holds, so that SaveToDB can leave that table alone while
      // nothing in it differs. Not reached when ReadColumns throws.
      storedCertificate_ = CertificateRowOf(loaded);
    }
  } catch (const std::exception& e) {
    failure = e.what();  // the columns read before the failure are kept
  }
  AdoptLoaded(loaded, found, seen, failure);
}

// Does the work of LoadFromDB with a row that the caller has already fetched, so it needs no query
// of its own and the row always counts as found.
void TServerConnection::LoadFromRow(const SqlStatement& row) {
  std::lock_guard store(storeMu_);
  TestFields loaded;
  std::uint64_t seen;
  {
    std::lock_guard g(mu_);
    loaded = fields_;
    seen = version_;
  }
  std::string failure;
  try {
    ReadColumns(row, loaded);
    std::lock_guard g(mu_);
    // A row without the joined columns says nothing about the stored certificate. The emptied
    // value differs from any certificate, so the next store writes one.
    if (HasCertificateColumns(row)) storedCertificate_ = CertificateRowOf(loaded);
    else storedCertificate_.reset();
  } catch (const std::exception& e) {
    failure = e.what();  // the columns read before the failure are kept
  }
  AdoptLoaded(loaded, true, seen, failure);
}

// Stores the record if it is modified and not deleted: snapshot, row of TEST, certificate and,
// after a change of kind, removal of the old history, all in one transaction. An exception from
// this work is not passed on; it goes to LAST_ERROR.
void TServerConnection::SaveToDB() {
  {
    std::lock_guard g(mu_);
    // A cheap first look that saves opening a transaction. It is repeated below, because the state
    // can change while this call waits for the transaction and for storeMu_.
    if (!modified_ || deleted_) {
      modified_ = false;
      return;
    }
  }
  bool committed = false;
  std::string failure;
  std::uint64_t seen = 0;
  try {
    TDBClient db;
    db.Connect(engine_);
    db.StartTransaction();
    std::lock_guard store(storeMu_);  // only after the write transaction: see storeMu_
    TestFields t;
    std::optional<CertificateRow> storedCertificate;
    {
      std::lock_guard g(mu_);
      if (!modified_ || deleted_) {  // stored or deleted while this store waited
        modified_ = false;
        db.Rollback();
        return;
      }
      // The fields, the version and the known certificate are taken under one lock, so they match.
      // What follows writes from this copy, and other threads can go on using the record.
      t = fields_;
      seen = version_;
      storedCertificate = storedCertificate_;
    }
    const CertificateRow certificate = CertificateRowOf(t);
    // An empty storedCertificate is unequal to any certificate, so a record whose stored one is
    // unknown always writes it.
    const bool writeCertificate = storedCertificate != certificate;
    try {
      auto find = db.Prepare("SELECT COMM_TYPE FROM TEST WHERE GUID = :GUID");
      find.Bind("GUID", t.GUID);
      const bool exists = find.Step();
      // A missing row counts as kind 0, so a new test of any other kind gets its statistics reset
      // on the first store.
      const int storedKind = exists ? find.Int(0) : 0;
      const bool reset = storedKind != t.COMM_TYPE;
      if (reset) {
        const double now = engine_.GetClock().Now();
        // The snapshot and the live fields are reset with the same time, so the stored row and the
        // record in memory agree.
        t.ResetStatistics(now);
        std::lock_guard g(mu_);
        fields_.ResetStatistics(now);
        // The reset is part of what this store writes; a change made since the snapshot is not,
        // so the version is adopted only when nothing else landed meanwhile.
        const bool unchanged = version_ == seen;
        ++version_;
        ChangeCounter::Bump();
        // With version 7 at the snapshot and no edit since, the reset makes it 8 and seen follows.
        // Had an edit already made it 8, it becomes 9, seen stays 7 and modified_ survives the
        // store.
        if (unchanged) seen = version_;
      }
      auto st = db.Prepare(WriteStatement(exists));
      if (exists) st.Bind("KEY", t.GUID);
      for (const auto& c : kColumns) {
        std::visit(
            [&](auto member) {
              if constexpr (std::is_same_v<std::remove_reference_t<decltype(t.*member)>, std::string>) {
                // The scrambled text goes only into the statement; the field in memory keeps the
                // plain one.
                st.Bind(c.name, IsPassword(c) ? engine_.Scrambler().Scramble(t.*member) : t.*member);
              } else {
                st.Bind(c.name, t.*member);
              }
            },
            c.member);
      }
      st.Execute();
      if (writeCertificate) {
        auto cert = db.Prepare(
            "INSERT OR REPLACE INTO TEST_CERTIFICATE (GUID, NOT_AFTER, SUBJECT, ISSUER, CHECKED, VERIFY) "
            "VALUES (:GUID, :NOT_AFTER, :SUBJECT, :ISSUER, :CHECKED, :VERIFY)");
        cert.Bind("GUID", t.GUID)
            .Bind("NOT_AFTER", certificate.certificate.NOT_AFTER)
            .Bind("SUBJECT", certificate.certificate.SUBJECT)
            .Bind("ISSUER", certificate.certificate.ISSUER)
            .Bind("CHECKED", certificate.certificate.CHECKED)
            .Bind("VERIFY", certificate.verify);
        cert.Execute();
      }
      // The history of the earlier kind goes with the row of the new kind, in one transaction.
      if (reset) {
        for (const char* sql : {"DELETE FROM TEST_DATA WHERE GUID = :GUID", "DELETE FROM TEST_EVENT WHERE GUID = :GUID"}) {
          auto del = db.Prepare(sql);
          del.Bind("GUID", t.GUID);
          del.Execute();
        }
      }
      // Inside a batch this does not settle the row yet, which is why an undo is registered below.
      db.Commit();
      committed = true;
      if (writeCertificate) {
        // Updated only after the commit, so a store that fails leaves the certificate to be
        // written by the next one.
        std::lock_guard g(mu_);
        storedCertificate_ = certificate;
      }
      // Inside a batch the row is stored only when the batch commits; if it does not, the record
      // must be stored again when its store is run again.
      db.WhenBatchUndone([this] {
        std::lock_guard g(mu_);
        modified_ = true;
        storedCertificate_.reset();
      });
    } catch (const std::exception& e) {
      // Undoes the statements already run, so that neither a row without its certificate nor a new
      // kind with the old history remains.
      db.Rollback();
      failure = e.what();
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!committed) {
    // Modified stays set, so the next store tries again; the edit is not lost at restart.
    RecordFailure(kSaveMarker, failure, std::nullopt);
    return;
  }
  ClearModifiedIfUnchanged(seen);
}

// Runs the statements in one transaction, each with the test's GUID as :GUID, so either all take
// effect or none. Every statement passed in must therefore contain that parameter. Returns false
// after a failure, which is recorded under marker.
bool TServerConnection::Execute(const char* marker, const std::vector<const char*>& statements, bool deleteRecord) {
  std::string guid;
  std::uint64_t seen = 0;
  try {
    TDBClient db;
    db.Connect(engine_);
    db.StartTransaction();
    // Stays empty when only the history is cleared. For a deletion it is held past the commit, so
    // a store or a new history row of this test comes either wholly before or wholly after it.
    std::unique_lock<std::mutex> store;
    if (deleteRecord) store = std::unique_lock(storeMu_);  // only after the write transaction: see storeMu_
    {
      std::lock_guard g(mu_);
      guid = fields_.GUID;
      seen = version_;
      // Set before the rows go: whoever waits for storeMu_ in SaveToDB, AddDataValue or
      // AddStatusEvent sees it next and writes nothing, so the test does not reappear.
      if (deleteRecord) deleted_ = true;
    }
    for (const char* sql : statements) {
      auto st = db.Prepare(sql);
      st.Bind("GUID", guid);
      st.Execute();
    }
    db.Commit();
  } catch (const std::exception& e) {
    // Passing seen means that the failure text alone does not leave the record marked as modified.
    RecordFailure(marker, e.what(), std::optional(seen));
    return false;
  }
  ClearModifiedIfUnchanged(seen);
  return true;
}

// Also removes what belongs to the test in the other tables: actions, history, certificate and
// maintenance windows. The owner of a window is matched without regard to case, as
// MaintenanceWindowStore does.
void TServerConnection::RemoveFromDB() {
  Execute(kRemoveMarker,
          {"DELETE FROM TEST WHERE GUID = :GUID", "DELETE FROM ACTION WHERE PARENT_GUID = :GUID",
           "DELETE FROM TEST_DATA WHERE GUID = :GUID", "DELETE FROM TEST_EVENT WHERE GUID = :GUID",
           "DELETE FROM TEST_CERTIFICATE WHERE GUID = :GUID",
           "DELETE FROM MAINTENANCE_WINDOW WHERE OWNER_GUID = :GUID COLLATE NOCASE"},
          true);
}

void TServerConnection::ClearDataFromDB() {
  Execute(kClearMarker, {"DELETE FROM TEST_DATA WHERE GUID = :GUID", "DELETE FROM TEST_EVENT WHERE GUID = :GUID"},
          false);
}

// Appends to the list without emptying it first, so it expects a record whose actions have not
// been loaded yet.
void TServerConnection::LoadActionsFromDB() {
  const std::string guid = GUID();
  try {
    TDBClient db;
    db.Connect(engine_);
    auto st = db.Prepare("SELECT * FROM ACTION WHERE PARENT_GUID = :GUID ORDER BY GUID COLLATE NOCASE");
    st.Bind("GUID", guid);
    while (st.Step())
      if (!LoadActionRow(st)) return;  // a bad password ends the loading
  } catch (const std::exception& e) {
    FailActionsLoad(e.what());
  }
}

// Adds one stored action. Returns false only when the row cannot be read, which ends the loading;
// a row with an invalid GUID is skipped with a message and gives true, so the rows after it still
// load.
bool TServerConnection::LoadActionRow(const SqlStatement& row) {
  const std::string guid = GUID();
  ActionFields f;
  try {
    f = TTestAction::ReadRow(row, engine_.Scrambler());
  } catch (const std::exception& e) {
    FailActionsLoad(e.what());
    return false;
  }
  if (!IsGuidForm(f.GUID)) {  // not written by this service: its GUID would reach pages and links
    std::fprintf(stderr, "ORL: an action of test %s has no valid GUID and is not loaded: %s\n", guid.c_str(),
                 GuidForMessage(f.GUID).c_str());
    return true;
  }
  // Uses this record's own spelling of the GUID, whatever the row holds.
  f.PARENT_GUID = guid;
  auto action = std::make_shared<TTestAction>(&engine_);
  action->Update([&](ActionFields& a) { a = std::move(f); });
  // What has just been read counts as stored and need not be written back.
  action->ClearModified();
  AppendAction(std::move(action));
  return true;
}

// Passes no version, so the record is marked as modified and the message reaches the database with
// its next store.
void TServerConnection::FailActionsLoad(const std::string& message) {
  RecordFailure(kLoadActionsMarker, message, std::nullopt);
}

// Adds one measured value to the history. A failure does not reach the caller; it appears in
// LAST_ERROR.
void TServerConnection::AddDataValue(double timestamp, double value) {
  try {
    TDBClient db;
    db.Connect(engine_);
    db.StartTransaction();
    // Ordered with RemoveFromDB: no row outlives a deletion. Only after the write transaction: see storeMu_.
    std::lock_guard store(storeMu_);
    if (Deleted()) return;  // the client rolls the empty transaction back
    const std::string guid = GUID();
    auto st = db.Prepare("INSERT INTO TEST_DATA (GUID, VALUE, DATA_TIMESTAMP) VALUES (:GUID, :VALUE, :TS)");
    st.Bind("GUID", guid).Bind("VALUE", value).Bind("TS", timestamp);
    st.Execute();
    db.Commit();
  } catch (const std::exception& e) {
    RecordFailure(kAddDataMarker, e.what(), std::nullopt);
  }
}

void TServerConnection::AddStatusEvent(int newState, int oldState, double timestamp, const std::string& text) {
  try {
    TDBClient db;
    db.Connect(engine_);
    db.StartTransaction();
    // Ordered with RemoveFromDB: no row outlives a deletion. Only after the write transaction: see storeMu_.
    std::lock_guard store(storeMu_);
    if (Deleted()) return;  // the client rolls the empty transaction back
    const std::string guid = GUID();
    auto st = db.Prepare(
        "INSERT INTO TEST_EVENT (GUID, STATUS, PREVIOUS_STATUS, LAST_ERROR, EVENT_TIMESTAMP) "
        "VALUES (:GUID, :STATUS, :PREVIOUS_STATUS, :LAST_ERROR, :TS)");
    st.Bind("GUID", guid)
        .Bind("STATUS", newState)
        .Bind("PREVIOUS_STATUS", oldState)
        .Bind("LAST_ERROR", PlainErrorText(text))
        .Bind("TS", timestamp);
    st.Execute();
    db.Commit();
  } catch (const std::exception& e) {
    RecordFailure(kAddEventMarker, e.what(), std::nullopt);
  }
}

// Deletes the row first and the list entry second, so after a failure the action is still in
// memory, matching the database. A GUID that is not in the list changes nothing there.
void TServerConnection::RemoveAction(const std::string& actionGuid) {
  try {
    TDBClient db;
    db.Connect(engine_);
    auto st = db.Prepare("DELETE FROM ACTION WHERE GUID = :GUID");
    st.Bind("GUID", actionGuid);
    st.Execute();
  } catch (const std::exception& e) {
    RecordFailure(kRemoveActionMarker, e.what(), std::nullopt);
    return;  // the action stays in memory
  }
  std::lock_guard g(mu_);
  for (auto it = actions_.begin(); it != actions_.end(); ++it) {
    if ((*it)->Read([&](const ActionFields& a) { return a.GUID == actionGuid; })) {
      actions_.erase(it);
      // Done before mu_ is released and only when an action was really taken out.
      ChangeCounter::Bump();
      break;
    }
  }
}

}  // namespace orl
