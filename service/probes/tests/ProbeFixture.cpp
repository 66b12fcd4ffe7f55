/*
 * Runs one probe for a test and compares its outcome with what the test expects. The folder with
 * the certificates is shared by a suite and has to exist before a fixture is built, because the
 * constructor reads its path. Run copies the fields into a new record, lets RunTest work on it and
 * reads the detail and certificate back for Expect.
 */
#include "service/probes/tests/ProbeFixture.h"

#include <Poco/Net/NetSSL.h>

#include "service/probes/ProbeRunner.h"
#include "service/probes/tests/TestCertificates.h"

namespace orl::testing {

TempProgramFolder* ProbeFixture::folder_ = nullptr;

void ProbeFixture::SetUpTestSuite() {
  // Poco's TLS support has to be initialised before the first Context is made.
  Poco::Net::initializeSSL();
  folder_ = new TempProgramFolder(false, false);
  WriteTestCertificates(folder_->Path(), kDefaultSslKeyPassPhrase);
}

void ProbeFixture::TearDownTestSuite() {
  delete folder_;
  // Reset so that a later suite does not start with a pointer to a deleted folder.
  folder_ = nullptr;
}

const std::string& ProbeFixture::Folder() { return folder_->Path(); }

ProbeFixture::ProbeFixture() {
  env_.programFolder = folder_->Path();
  env_.clock = &clock_;
  env_.connectTimeoutMs = 3000;
  // Kept short because the silent-server cases wait it out in full. Their expected text, "No reply
  // within 300 ms.", repeats the number.
  env_.udpReplyTimeoutMs = 300;
  env_.replyTimeoutMs = 3000;
  env_.httpReadTimeoutMs = 3000;
}

Outcome ProbeFixture::Run(const TestFields& fields, int sequence) {
  // A new record for each run means that no error or certificate is left over from an earlier one.
  TServerConnection record(engine_);
  record.Update([&](TestFields& f) { f = fields; });
  Outcome out;
  out.code = RunTest(record, settings_, env_, sequence);
  // Read after RunTest, which leaves its detail and certificate in the record and returns just the
  // code.
  const TestFields after = record.Get();
  out.detail = after.LAST_ERROR;
  out.certificate = after.CERTIFICATE;
  return out;
}

TestFields ProbeFixture::Fields(int kind, int port, int failcon) {
  TestFields f;
  f.GUID = "{00000000-0000-0000-0000-000000000001}";
  f.NAME = "probe";
  f.ADDRESS = "127.0.0.1";
  f.COMM_TYPE = kind;
  f.PORT = port;
  f.FAILCON = failcon;
  f.PING_TIMEOUT = 1000;
  return f;
}

Poco::Net::Context::Ptr ProbeFixture::ServerTls(bool untrusted) {
  const std::string name = untrusted ? "untrusted" : "server";
  return new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, Folder() + name + ".key", Folder() + name + ".crt",
                                "", Poco::Net::Context::VERIFY_NONE);
}

void ProbeFixture::Expect(const Outcome& got, int code, DetailIs how, const std::string& text, const std::string& what) {
  EXPECT_EQ(got.code, code) << what << " (detail: " << got.detail << ")";
  switch (how) {
    case DetailIs::kNone:
      // A run with nothing to report leaves this text, not an empty string.
      EXPECT_EQ(got.detail, "none.") << what;
      break;
    case DetailIs::kExact:
      EXPECT_EQ(got.detail, text) << what;
      break;
    case DetailIs::kFailure:
      // Stored as plain text: the pages add the markup (and the search link) when they draw it.
      EXPECT_EQ(got.detail.find_first_of("<>"), std::string::npos) << what << ": " << got.detail;
      EXPECT_EQ(got.detail.find("&lt;"), std::string::npos) << what << ": " << got.detail;
      // An empty text is found in any detail, so such a case checks just the code and the absence
      // of markup.
      EXPECT_NE(got.detail.find(text), std::string::npos) << what << ": " << got.detail;
      break;
    case DetailIs::kAnything:
      break;
  }
}

}  // namespace orl::testing
