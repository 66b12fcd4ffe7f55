#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <Poco/Net/Context.h>

#include "common/TDBServer.h"
#include "service/core/ErrorText.h"
#include "service/core/TServerConnection.h"
#include "service/core/TSettings.h"
#include "service/probes/ProbeEnvironment.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl::testing {

// What a run left behind.
struct Outcome {
  int code = -1;
  std::string detail;  // LAST_ERROR after the run
  TestCertificate certificate;  // CERTIFICATE after the run
};

// How a scenario's detail text is checked.
enum class DetailIs {
  kNone,       // "none."
  kExact,      // equal to the text
  kFailure,    // a network error: plain text (no markup, no entities) that contains the expected part
  kAnything,
};

// Shared by the runner's tests: a program folder with TLS files made for this run (client files under
// the default pass phrase, plus server.crt/server.key for the test servers), a probe environment with
// short time limits, and Run, which puts fields into a fresh record and runs it through RunTest.
class ProbeFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  ProbeFixture();

  Outcome Run(const TestFields& fields, int sequence = 0);
  // A test of the kind on 127.0.0.1 at the port.
  static TestFields Fields(int kind, int port = 0, int failcon = 0);
  // TLS context for the test servers; untrusted: with the expired self-signed certificate.
  static Poco::Net::Context::Ptr ServerTls(bool untrusted = false);
  static const std::string& Folder();

  // Checks an outcome against an expected code and detail (what: the scenario's name).
  static void Expect(const Outcome& got, int code, DetailIs how, const std::string& text, const std::string& what);

  // The clock of the runs (env_.clock).
  FakeClock& RunClock() { return clock_; }

  ProbeEnvironment env_;
  TSettings settings_;

 private:
  FakeClock clock_;
  TDBServer engine_{"/nonexistent", clock_};
  static TempProgramFolder* folder_;
};

}  // namespace orl::testing
