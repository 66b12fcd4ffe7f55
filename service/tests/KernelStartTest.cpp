/*
 * Starts real kernels on temporary program folders and checks what a start loads, why a start is
 * refused and what a stop waits for. A test first prepares the folder through a short-lived
 * database engine of its own or by changing the registry hive, then constructs the kernel, which
 * reports through the started flag and StartError(). The stop tests put a handler or loop of their
 * own into the environment, hold it at a known point and stop the kernel from the test thread.
 * Files and hive are then read again, to see what was really stored.
 */
#include "service/engine/TVTKernel.h"

#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/Guid.h"
#include "common/HiveFileRegistry.h"
#include "common/TDBClient.h"
#include "common/TableSchema.h"
#include "common/VTConstants.h"
#include "service/engine/MainThreadQueue.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

// The kernel gets plain pointers to the hive, clock and queue held here. Kernels are locals of the
// test bodies, so they are gone before these members are destroyed.
class KernelStartTest : public ::testing::Test {
 protected:
  // Port 0 works only together with anyFreeHttpPort, set in Env(). StartFailuresSayWhy leaves that
  // flag alone and expects the same value to be refused.
  KernelStartTest() { hive_.WriteInteger(kSettingsKey, "HTTPPort", 0); }

  KernelEnvironment Env() {
    KernelEnvironment env;
    env.programFolder = folder_->Path();
    env.anyFreeHttpPort = true;
    env.registry = &hive_;
    env.clock = &clock_;
    env.mainQueue = &queue_;
    return env;
  }

  std::unique_ptr<testing::TempProgramFolder> folder_ = std::make_unique<testing::TempProgramFolder>();
  // Declared after folder_ because it takes its path from it; the folder is also destroyed after
  // the hive.
  HiveFileRegistry hive_{folder_->HivePath(), "HKEY_LOCAL_MACHINE"};
  testing::FakeClock clock_;
  MainThreadQueue queue_;
};

// Returns the status of one GET. A refused or broken connection throws, so tests that stop the
// server during a request have to catch.
int Get(int port, const std::string& path) {
  Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  session.receiveResponse(response);
  return response.getStatus();
}

TEST_F(KernelStartTest, AnEmptyDatabaseFolderStartsWithTheTestTableAndServes) {
  // Starts as false, so the kernel must set it to true. The failure tests begin with true for the
  // same reason.
  bool started = false;
  {
    TVTKernel kernel(Env(), started);
    ASSERT_TRUE(started) << kernel.StartError();
    EXPECT_TRUE(std::filesystem::exists(folder_->DatabaseFolder() + "TEST.FF2"));
    EXPECT_EQ(kernel.Tests().Size(), 0u);
    // The system chooses the port, so only its being set can be checked; the request below uses
    // the number the kernel reports.
    ASSERT_GT(kernel.HttpPort(), 0);
    EXPECT_EQ(Get(kernel.HttpPort(), "/anything"), 404) << "no dispatcher wired: every request is 404";
    // Nothing wrote SMTPPort to the hive, so this is the default.
    EXPECT_EQ(kernel.Settings().SMTPPort, 25);
    EXPECT_NE(kernel.CheckThread(), nullptr);
    EXPECT_EQ(kernel.TemplateFolder(), folder_->Path() + "vtpages");
    // The extension is matched in any letter case, and a name without one falls back to the
    // general binary type.
    EXPECT_EQ(kernel.GetMimeType("a/b.CSS"), "text/css");
    EXPECT_EQ(kernel.GetMimeType("noext"), "application/octet-stream");
  }
  EXPECT_TRUE(hive_.KeyExists(kSettingsKey));
}

TEST_F(KernelStartTest, LoadsEveryTestWithItsActionsInTableOrder) {
  {
    // This engine lives only in the inner block, so it has let go of the table files before the
    // kernel opens them.
    testing::FakeClock clock;
    TDBServer engine(folder_->DatabaseFolder(), clock);
    engine.Start();
    ASSERT_TRUE(EnsureTestTable(engine));
    for (int i = 0; i < 3; ++i) {
      TServerConnection t(engine);
      t.Update([&](TestFields& f) {
        f.GUID = NewGuid();
        // The names carry the insertion order, "test 0" to "test 2", so the loop at the end can
        // tell table order from any other.
        f.NAME = "test " + std::to_string(i);
      });
      t.SaveToDB();
      auto a = std::make_shared<TTestAction>();
      // Attached to its test before it is saved, so the action has an owner when its row is
      // written.
      t.AddAction(a);
      a->SaveToDB();
    }
  }
  bool started = false;
  TVTKernel kernel(Env(), started);
  ASSERT_TRUE(started) << kernel.StartError();
  const auto tests = kernel.Tests().Snapshot();
  ASSERT_EQ(tests.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tests[static_cast<std::size_t>(i)]->Get().NAME, "test " + std::to_string(i));
    EXPECT_EQ(tests[static_cast<std::size_t>(i)]->Actions().size(), 1u);
    // Filling a test from its row must not count as a change, or each start would leave every test
    // marked as modified.
    EXPECT_FALSE(tests[static_cast<std::size_t>(i)]->Modified());
  }
}

// Rows written by something other than this service (a database tool, an old import) may hold any
// text as GUID; it would reach the status feed, links and pages. Such rows are reported and left out.
TEST_F(KernelStartTest, RecordsWithoutAValidGuidAreReportedAndNotLoaded) {
  const std::string good = NewGuid();
  // Lower-case hex digits are still a valid GUID: this row must load, unlike the two bad ones
  // around it.
  const std::string lower = "{abcdef00-0000-4000-8000-0000000000ff}";
  // The line break in the middle would make one record look like two in any output that is read
  // line by line.
  const std::string forged = "{A}\r\n{B5000000-0000-4000-8000-000000000001},2";
  const std::string markup = "<script>alert(1)</script>";
  const std::string badAction = "<b>act</b>";
  {
    testing::FakeClock clock;
    TDBServer engine(folder_->DatabaseFolder(), clock);
    engine.Start();
    ASSERT_TRUE(EnsureTestTable(engine));
    for (const std::string& guid : {good, forged, lower, markup}) {
      TServerConnection t(engine);
      t.Update([&](TestFields& f) { f.GUID = guid; });
      t.SaveToDB();
    }
    // This object is never saved itself. It only lends the good GUID as parent to the action, so
    // the table keeps a single row with that GUID.
    TServerConnection owner(engine);
    owner.Update([&](TestFields& f) { f.GUID = good; });
    auto a = std::make_shared<TTestAction>();
    owner.AddAction(a);
    a->SaveToDB();
    TDBClient db;
    db.Connect(engine);
    // Plain SQL puts in an action whose GUID is markup, under the same parent as the valid one. Of
    // these two actions only the valid one may load.
    auto st = db.Prepare("INSERT INTO ACTION (GUID, PARENT_GUID) VALUES (:A, :P)");
    st.Bind("A", badAction);
    st.Bind("P", good);
    st.Step();
  }
  ::testing::internal::CaptureStderr();
  bool started = false;
  TVTKernel kernel(Env(), started);
  // Taken before the first ASSERT, so a failed start does not leave stderr captured for later
  // tests.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started) << kernel.StartError();
  std::vector<std::string> loaded;
  for (const auto& t : kernel.Tests().Snapshot()) loaded.push_back(t->GUID());
  // Four rows were stored in the order good, forged, lower, markup; the two valid ones remain in
  // that order.
  EXPECT_EQ(loaded, (std::vector<std::string>{good, lower}));
  ASSERT_EQ(kernel.Tests().FindLast(good)->Actions().size(), 1u) << "the action with a valid GUID is kept";
  // The report must show CR and LF as \x0D and \x0A, so a stored GUID cannot start a new line in
  // the log.
  EXPECT_NE(err.find("{A}\\x0D\\x0A{B5000000"), std::string::npos) << err;
  EXPECT_NE(err.find(markup), std::string::npos) << err;
  EXPECT_NE(err.find(badAction), std::string::npos) << err;
}

// Reads in binary mode so the comparison covers every byte. A file that cannot be opened gives an
// empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A damaged table file must not look like an empty one: the service would watch nothing while the
// feed says "no items". The start is refused, the message names the file and the daily copy to
// restore from, and the file is left byte for byte as it was.
TEST_F(KernelStartTest, ADamagedTableFileStopsTheStartAndIsLeftAsItIs) {
  const std::string testFile = folder_->DatabaseFolder() + "TEST.FF2";
  {
    testing::FakeClock clock;
    TDBServer engine(folder_->DatabaseFolder(), clock);
    engine.Start();
    ASSERT_TRUE(EnsureTestTable(engine));
    // 200 names of 100 characters are 20,000 bytes on their own, enough to push the file past the
    // 12,288 bytes (three pages of 4096) required below.
    for (int i = 0; i < 200; ++i) {
      TServerConnection t(engine);
      t.Update([&](TestFields& f) {
        f.GUID = NewGuid();
        f.NAME = std::string(100, 'n');
      });
      t.SaveToDB();
    }
  }
  // Read after the engine's block has ended, so the bytes are those of a closed table file.
  const std::string sound = FileBytes(testFile);
  ASSERT_GT(sound.size(), 3u * 4096);
  struct Case {
    const char* what;
    std::string bytes;
    bool withCopy;
    const char* reason;
  };
  std::string smashed = sound;
  // Overwrites offsets 4196 to 8191, which is 3996 bytes of the second page. The first page stays
  // whole, so the file still begins like a proper table and the damage shows only further in.
  std::fill(smashed.begin() + 4096 + 100, smashed.begin() + 2 * 4096, '\xA5');
  // The last case must keep its copy: the restore after the loop uses the backup that round leaves
  // behind.
  const Case cases[] = {
      {"an empty file", "", false, "the file is empty"},
      {"a smashed page", smashed, true, "TEST.FF2 is damaged"},
      {"a foreign file", "not a table file\n" + std::string(5000, 'x'), true, "TEST.FF2 is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A write-ahead log left by an earlier engine could be applied to the new bytes, so the side
    // files go first.
    std::filesystem::remove(testFile + "-wal");
    std::filesystem::remove(testFile + "-shm");
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the kernel opens it.
    std::ofstream(testFile, std::ios::binary | std::ios::trunc) << c.bytes;
    const std::string backup = folder_->Path() + "backup/TEST.FF2";
    // Cleared in each round, so a case without a copy cannot find one from another round.
    std::filesystem::remove_all(folder_->Path() + "backup");
    if (c.withCopy) {
      std::filesystem::create_directories(folder_->Path() + "backup");
      std::ofstream(backup, std::ios::binary) << sound;
    }
    bool started = true;
    {
      // The kernel is destroyed before the bytes are compared, so the check covers its shutdown as
      // well as the refused start.
      TVTKernel kernel(Env(), started);
      EXPECT_FALSE(started);
      const std::string error = kernel.StartError();
      EXPECT_NE(error.find(testFile), std::string::npos) << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      if (c.withCopy) EXPECT_NE(error.find("restore it from the daily copy " + backup), std::string::npos) << error;
      else EXPECT_NE(error.find("there is no daily copy"), std::string::npos) << error;
      // A refused start must not leave a partly loaded test list.
      EXPECT_EQ(kernel.Tests().Size(), 0u);
    }
    EXPECT_EQ(FileBytes(testFile), c.bytes) << "the damaged file is never changed";
  }
  // Restored from the copy, the service starts with every test.
  std::filesystem::copy_file(folder_->Path() + "backup/TEST.FF2", testFile,
                             std::filesystem::copy_options::overwrite_existing);
  bool started = false;
  TVTKernel kernel(Env(), started);
  ASSERT_TRUE(started) << kernel.StartError();
  // All 200 tests come back, so the copy was usable and the refused starts did not stand in the
  // way of a later one.
  EXPECT_EQ(kernel.Tests().Size(), 200u);
}

TEST(KernelStartFailure, StartFailuresSayWhy) {
  // Bound for the whole test and on all addresses, so the port is taken whichever local address
  // the kernel listens on.
  Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("0.0.0.0", 0));
  const int takenPort = taken.address().port();
  // arrange spoils a fresh folder or hive, and reason is a part of the message that must come out.
  // A new kind of failure needs only a new row.
  struct Case {
    const char* what;
    std::function<void(testing::TempProgramFolder&, Registry&)> arrange;
    const char* reason;
  };
  const Case cases[] = {
      {"no template folder",
       [](testing::TempProgramFolder& f, Registry&) { std::filesystem::remove_all(f.TemplateFolder()); },
       "template folder"},
      {"port in use", [&](testing::TempProgramFolder&, Registry& r) { r.WriteInteger(kSettingsKey, "HTTPPort", takenPort); },
       "cannot listen on port"},
      // A port outside 1..65535 is refused, never cut to 16 bits (0 and 65536 would listen on a
      // random port, 70000 on 4464).
      {"port 0", [](testing::TempProgramFolder&, Registry& r) { r.WriteInteger(kSettingsKey, "HTTPPort", 0); },
       "cannot listen on port 0: HTTPPort must be between 1 and 65535"},
      {"port 65536", [](testing::TempProgramFolder&, Registry& r) { r.WriteInteger(kSettingsKey, "HTTPPort", 65536); },
       "cannot listen on port 65536: HTTPPort must be between 1 and 65535"},
      {"port 70000", [](testing::TempProgramFolder&, Registry& r) { r.WriteInteger(kSettingsKey, "HTTPPort", 70000); },
       "cannot listen on port 70000: HTTPPort must be between 1 and 65535"},
      {"port -1", [](testing::TempProgramFolder&, Registry& r) { r.WriteInteger(kSettingsKey, "HTTPPort", -1); },
       "cannot listen on port -1: HTTPPort must be between 1 and 65535"},
      // HTTPS settings are checked before anything listens (the web port is valid in these cases).
      {"HttpsPort 70000",
       [](testing::TempProgramFolder&, Registry& r) {
         r.WriteInteger(kSettingsKey, "HTTPPort", 1529);
         r.WriteInteger(kSettingsKey, "HttpsPort", 70000);
       },
       "cannot serve HTTPS on port 70000: HttpsPort must be between 1 and 65535"},
      {"a key file without its certificate",
       [](testing::TempProgramFolder&, Registry& r) {
         r.WriteInteger(kSettingsKey, "HTTPPort", 1529);
         r.WriteInteger(kSettingsKey, "HttpsPort", 8443);
         // Only one file of the pair is named. It need not exist, because the message is about the
         // missing setting, not about reading the file.
         r.WriteString(kSettingsKey, "KeyFile", "/etc/orl/key.pem");
       },
       "CertificateFile and KeyFile must be set together"},
      {"a missing certificate file",
       [](testing::TempProgramFolder&, Registry& r) {
         r.WriteInteger(kSettingsKey, "HTTPPort", 1529);
         r.WriteInteger(kSettingsKey, "HttpsPort", 8443);
         // Both files are named here, so the start gets past the pair check and fails on reading
         // the certificate.
         r.WriteString(kSettingsKey, "CertificateFile", "/nonexistent/orl-crt.pem");
         r.WriteString(kSettingsKey, "KeyFile", "/nonexistent/orl-key.pem");
       },
       "cannot serve HTTPS on port 8443: /nonexistent/orl-crt.pem: no certificate could be read"},
      {"unreadable settings",
       [](testing::TempProgramFolder&, Registry& r) { r.WriteString(kSettingsKey, "HTTPPort", "x"); },
       "settings cannot be read"},
      {"an empty hive file",
       [](testing::TempProgramFolder& f, Registry&) { std::ofstream(f.HivePath(), std::ios::trunc).flush(); },
       "line 1: expected \"Windows Registry Editor Version 5.00\""},
      {"a FIFO as the hive file",
       [](testing::TempProgramFolder& f, Registry&) {
         // mkfifo needs the name to be free. Opening a FIFO for reading blocks until a writer
         // comes, so the start has to look at the file type first or it would hang here.
         std::filesystem::remove(f.HivePath());
         ::mkfifo(f.HivePath().c_str(), 0600);
       },
       "not a regular file"},
      {"TEST cannot be created",
       [](testing::TempProgramFolder& f, Registry&) {
         // The database folder is a plain file: nothing can be created in it. (A directory in place of
         // TEST.FF2 is a damaged table file, refused by the check before.)
         std::filesystem::remove_all(f.DatabaseFolder());
         // The plain file takes the name of the folder just removed.
         std::ofstream(f.Path() + "database") << "not a folder";
       },
       "table TEST cannot be created"},
  };
  for (const auto& c : cases) {
    // Each round has its own folder, hive and queue, so the damage of one case cannot cause the
    // failure of the next.
    testing::TempProgramFolder folder;
    HiveFileRegistry hive(folder.HivePath(), "HKEY_LOCAL_MACHINE");
    // Written before arrange, which may replace it or spoil the hive. Cases that leave the 0
    // expect another reason, such as the template folder, so those checks must come before the one
    // on the port.
    hive.WriteInteger(kSettingsKey, "HTTPPort", 0);
    testing::FakeClock clock;
    MainThreadQueue queue;
    c.arrange(folder, hive);
    KernelEnvironment env;
    env.programFolder = folder.Path();
    env.registry = &hive;
    env.clock = &clock;
    env.mainQueue = &queue;
    bool started = true;
    TVTKernel kernel(env, started);
    EXPECT_FALSE(started) << c.what;
    // StartError() is searched for a part only, so the wording around the reason may change.
    EXPECT_NE(kernel.StartError().find(c.reason), std::string::npos) << c.what << ": " << kernel.StartError();
    EXPECT_EQ(kernel.CheckThread(), nullptr) << c.what << ": no utility thread runs after a failed start";
    EXPECT_EQ(kernel.HttpPort(), 0) << c.what << ": nothing listens";
  }
}

// The hook only counts its calls, so the content of vtdata.xml does not matter. Three starts cover
// the conditions: no file, a file without the marker, and a file with it. Each kernel ends with
// its block before the next one starts on the same folder.
TEST_F(KernelStartTest, LegacyImportRunsOnlyWhenDue) {
  int imports = 0;
  auto env = Env();
  env.importLegacyData = [&](TVTKernel&) { ++imports; };
  {
    bool started = false;
    TVTKernel kernel(env, started);
  }
  EXPECT_EQ(imports, 0) << "no file, no import";
  folder_->WriteFile("vtdata.xml", "<x/>");
  {
    bool started = false;
    TVTKernel kernel(env, started);
  }
  EXPECT_EQ(imports, 1);
  // The test sets the marker itself and leaves the file in place, so the marker alone decides the
  // third start.
  hive_.WriteInteger(kProductKey, kLegacyImportMarker, 1);
  {
    bool started = false;
    TVTKernel kernel(env, started);
  }
  EXPECT_EQ(imports, 1) << "the marker stops it";
}

TEST_F(KernelStartTest, StopWaitsForUtilityLoopsAndSettingsChangesAreWrittenThrough) {
  auto env = Env();
  // Counted on the utility thread and read on this one, hence atomic. It is declared before the
  // kernel, so it outlives the loop that refers to it.
  std::atomic<int> passes{0};
  env.checkLoop = [&](TVTKernel&, TUtilityThread& t) {
    t.SetState("starting");
    while (t.SleepFor(std::chrono::milliseconds(5))) ++passes;
  };
  bool started = false;
  auto kernel = std::make_unique<TVTKernel>(env, started);
  ASSERT_TRUE(started);
  kernel->ChangeSettings([](TSettings& s) { s.ServiceStatus = false; });
  // Read from the hive while the kernel still runs, so the change was written at once and not
  // saved up for the stop.
  EXPECT_EQ(hive_.ReadInteger(kSettingsKey, "ServiceStatus"), 0);
  while (passes < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // At least three passes have been seen, so the loop was really running when this stop began.
  kernel.reset();
  const int after = passes;
  // 20 ms is four times the loop's sleep of 5 ms, so a loop that had survived the stop would most
  // likely have counted on.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(passes.load(), after) << "the loop has ended";
}

}  // namespace
}  // namespace orl

namespace orl {
namespace {

TEST_F(KernelStartTest, StartsWhenTheRegistryFolderDoesNotExistYet) {
  // A copied program folder without registry/, or ORL_REGISTRY_DIR naming a new folder.
  const std::string hivePath = folder_->Path() + "new/registry/HKEY_LOCAL_MACHINE.reg";
  HiveFileRegistry hive(hivePath, "HKEY_LOCAL_MACHINE");
  auto env = Env();
  env.registry = &hive;
  bool started = false;
  {
    TVTKernel kernel(env, started);
    EXPECT_TRUE(started) << kernel.StartError();
  }
  // Checked after the kernel has gone: the file is there and holds the settings key, which this
  // test never wrote itself.
  EXPECT_TRUE(std::filesystem::exists(hivePath));
  EXPECT_TRUE(hive.KeyExists(kSettingsKey));
}

// A stored test named "stored", for a kernel to load.
void StoreOneTest(const testing::TempProgramFolder& folder) {
  testing::FakeClock clock;
  TDBServer engine(folder.DatabaseFolder(), clock);
  engine.Start();
  // In a helper a failed ASSERT leaves only the helper; the calling test runs on and fails later
  // on the missing row.
  ASSERT_TRUE(EnsureTestTable(engine));
  TServerConnection t(engine);
  t.Update([&](TestFields& f) {
    f.GUID = NewGuid();
    f.NAME = "stored";
  });
  t.SaveToDB();
}

TEST_F(KernelStartTest, StopWaitsForARunningRequestBeforeTheTestsAndTheDatabaseGo) {
  StoreOneTest(*folder_);
  auto env = Env();
  // Set when the utility loop ends, which tells the handler that the stop is under way. Until then
  // the handler holds its request open.
  std::atomic<bool> utilityLoopEnded{false};
  env.checkLoop = [&](TVTKernel&, TUtilityThread& t) {
    while (t.SleepFor(std::chrono::milliseconds(5))) {
    }
    utilityLoopEnded = true;  // the stop has begun
  };
  std::promise<void> entered;
  // Written by the handler and read after kernel.reset() has waited for it, so plain variables are
  // enough.
  std::size_t testsSeen = 0;
  // Differs from the empty text of a successful store, so a handler that never gets to the store
  // fails the test.
  std::string errorAfterStore = "<not stored>";
  env.httpHandler = [&](TVTKernel& k, HttpIncomingRequest&) {
    // A promise can be set only once, so this handler serves exactly one request.
    entered.set_value();
    while (!utilityLoopEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Room for an unguarded stop to tear the kernel down under this request.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto tests = k.Tests().Snapshot();
    testsSeen = tests.size();
    if (!tests.empty()) {
      tests[0]->Update([](TestFields& f) { f.NAME = "changed while stopping"; });
      // Exercises the database in the middle of the stop; LAST_ERROR, read next, tells whether the
      // store worked.
      tests[0]->SaveToDB();
      errorAfterStore = tests[0]->Get().LAST_ERROR;
    }
    HttpAnswer answer;
    answer.body = "done";  // written by the web server after the handler returned
    return answer;
  };
  bool started = false;
  auto kernel = std::make_unique<TVTKernel>(env, started);
  ASSERT_TRUE(started) << kernel->StartError();
  const int port = kernel->HttpPort();
  int status = 0;
  // Get blocks until the answer comes, so it needs its own thread while this one stops the kernel.
  std::thread client([&] {
    try {
      status = Get(port, "/clearallchartdata");
    } catch (const std::exception&) {
      status = -1;  // cut off without an answer
    }
  });
  // Without this wait the stop could begin before the request had reached the handler, and nothing
  // would be tested.
  entered.get_future().wait();
  // Returns only once the request has ended. That takes at least the 300 ms the handler sleeps
  // after the utility loop is over.
  kernel.reset();  // stop and tear down while the request runs
  client.join();

  EXPECT_EQ(testsSeen, 1u) << "the test list is still there for a running request";
  EXPECT_EQ(errorAfterStore, "") << "the database is still there for a running request";
  EXPECT_EQ(status, 200) << "the request is answered";
  // A new engine reads the table again, so the name is known to be in the file and not just in the
  // old kernel's memory.
  testing::FakeClock clock;
  TDBServer engine(folder_->DatabaseFolder(), clock);
  engine.Start();
  TDBClient db;
  db.Connect(engine);
  auto st = db.Prepare("SELECT NAME FROM TEST");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.Text(0), "changed while stopping");
}

TEST_F(KernelStartTest, StopWaitsForRunningRequestsOnlyUpToItsLimit) {
  auto env = Env();
  // Far shorter than the time the handler stays stuck, which is until the test releases it.
  env.workerOptions.stopGrace = std::chrono::milliseconds(100);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> done{false};
  // The future is captured by value and the rest by reference, so entered and done must stay alive
  // until the handler has finished with them.
  env.httpHandler = [&, released](TVTKernel&, HttpIncomingRequest&) {
    entered.set_value();
    released.wait();  // stuck past the stop's limit; touches nothing of the kernel afterwards
    done = true;
    return HttpAnswer();
  };
  bool started = false;
  auto kernel = std::make_unique<TVTKernel>(env, started);
  ASSERT_TRUE(started) << kernel->StartError();
  const int port = kernel->HttpPort();
  std::thread client([&] {
    try {
      Get(port, "/toggleservice");
    } catch (const std::exception&) {
      // the stop cut the connection off
    }
  });
  entered.get_future().wait();
  // Stop() and not reset(), because the kernel is still asked for its leftover requests and its
  // tests afterwards.
  kernel->Stop();
  EXPECT_EQ(kernel->RequestsLeftRunning(), 1u) << "the stop did not wait for ever";
  EXPECT_EQ(kernel->Tests().Size(), 0u);
  // Released only after the checks; earlier, the request might end within the limit and the count
  // would be 0.
  release.set_value();
  client.join();
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The handler has set done by now, so it no longer touches the test's locals or needs the kernel
  // when both go away.
  kernel.reset();
}

TEST_F(KernelStartTest, AFailedSettingsWriteLeavesTheWorkingSettingsAsTheyWere) {
  bool started = false;
  TVTKernel kernel(Env(), started);
  ASSERT_TRUE(started);
  // A malformed hive refuses every write.
  {
    // Appended after the start, so the kernel has read a good hive and only the later write meets
    // the bad line.
    std::ofstream(folder_->HivePath(), std::ios::app) << "garbage line\n";
  }
  // The change must reach the hive before it takes effect in memory. Were it applied first, the
  // service would run with a setting that is lost at the next start.
  EXPECT_THROW(kernel.ChangeSettings([](TSettings& s) { s.ServiceStatus = false; }), RegistryError);
  EXPECT_TRUE(kernel.Settings().ServiceStatus);
}

}  // namespace
}  // namespace orl
