#pragma once

#include <Poco/Net/NameValueCollection.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/HiveFileRegistry.h"
#include "service/engine/MainThreadQueue.h"
#include "service/engine/TVTKernel.h"
#include "service/engine/TestRunServices.h"
#include "service/platform/Impersonation.h"
#include "service/web/KernelPageContext.h"
#include "service/web/WebRoutes.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl::testing {

// Runs nothing: records which tests the workers were handed, and passes them.
class RecordingRunServices final : public TestRunServices {
 public:
  int RunTest(TServerConnection& test, const TSettings& settings, int sequence) override;
  void RunDueActions(TServerConnection&, const TSettings&, std::string&) override {}
  Impersonation& Accounts() override { return accounts_; }

  // The detail text that each run leaves in LAST_ERROR ("none." unless set).
  void SetDetailText(const std::string& text);
  // The GUIDs run so far, in order.
  std::vector<std::string> Runs();
  // Waits until at least count runs happened (up to 10 s); returns the runs then.
  std::vector<std::string> WaitForRuns(std::size_t count);

 private:
  class NoAccounts final : public Impersonation {
   public:
    void LogOnAs(const std::string&, const std::string&) override {}
    void RevertLogOn() override {}
  };
  NoAccounts accounts_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> runs_;
  std::string detail_ = "none.";
};

struct HttpReply {
  int status = 0;
  std::string reason;
  Poco::Net::NameValueCollection headers;
  std::string body;
  std::string Header(const std::string& name) const { return headers.get(name, ""); }
};

struct TestSpec {
  std::string name = "test";
  bool active = true;
  int status = 0;
  int testsSinceChange = 0;
  int commType = 8;  // Ping
  std::string parentGuid;
  std::vector<std::pair<bool, int>> actions;  // (CONDITION, REPEAT_COUNT)
};

// A running ORL kernel with the web interface on an ephemeral loopback port, in a temporary program
// folder with the real templates of web/vtpages, the installed tables and its own hive. The main-thread
// queue is closed, so workers store on their own threads. Workers run through RecordingRunServices.
class WebTestKernel {
 public:
  struct Options {
    std::string username, password;
    bool monitoring = true;
    bool withRunServices = true;
    TestRunServices* runServices = nullptr;  // replaces the recording runner when set; must outlive the kernel
    ServiceManager* serviceManager = nullptr;  // the machine's service manager (a fake); must outlive the kernel
    bool copyTemplates = true;
    MachineLists machineLists;  // the pickers' lists; each must outlive the kernel
    WebRoutes routes;  // the service's routes unless replaced
    bool customRoutes = false;
    std::size_t maxWorkers = 100;  // size limit of the worker pool
    HttpFrontEndOptions http;  // the web server's limits (the service's unless changed)
    const ProcessFigureSource* processFigures = nullptr;  // the process's figures (a fake); must outlive the kernel
  };
  WebTestKernel() : WebTestKernel(Options()) {}
  explicit WebTestKernel(Options options);
  ~WebTestKernel();

  TVTKernel& Kernel() { return *kernel_; }
  // The pages' view of the kernel, for calling a page function directly.
  PageContext& Context() { return *context_; }
  TempProgramFolder& Folder() { return folder_; }
  FakeClock& Clock() { return clock_; }
  RecordingRunServices& Runs() { return runs_; }
  int Port() const { return kernel_->HttpPort(); }

  // Adds a stored test (or folder with commType -1) to the kernel's list; returns its GUID.
  std::string AddTest(const TestSpec& spec);

  // A request over a real HTTP connection to the kernel.
  HttpReply Request(const std::string& method, const std::string& uri,
                    const std::map<std::string, std::string>& headers = {}, const std::string& body = {},
                    const std::string& contentType = {});
  HttpReply Get(const std::string& uri, const std::map<std::string, std::string>& headers = {}) {
    return Request("GET", uri, headers);
  }
  // A POST of the URI with an empty form: how a confirmation page's button sends its query.
  HttpReply Post(const std::string& uri, const std::map<std::string, std::string>& headers = {}) {
    return Request("POST", uri, headers, {}, "application/x-www-form-urlencoded");
  }
  // Sends raw bytes on a new connection and returns everything the server answered until it closed
  // the connection (or 5 s passed).
  std::string Raw(const std::string& bytes);

  // Rows of TEST_EVENT for a GUID in insertion order: "new,old,text".
  std::vector<std::string> Events(const std::string& guid);
  int CountRows(const std::string& table);

 private:
  TempProgramFolder folder_;
  FakeClock clock_;
  MainThreadQueue mainQueue_;
  RecordingRunServices runs_;
  std::unique_ptr<HiveFileRegistry> registry_;
  std::unique_ptr<TVTKernel> kernel_;
  std::unique_ptr<KernelPageContext> context_;
};

// "Basic " + base64(user:password).
std::string BasicAuthorization(const std::string& user, const std::string& password);

}  // namespace orl::testing
