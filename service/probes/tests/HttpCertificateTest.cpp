// The HTTP test's certificate checks against loopback TLS servers with certificates made here: the
// expiry condition (FAILCON 4) on the injected clock, the certificate a run records, and verification
// against trusted authorities (the checks' CA stands in for the system's).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Poco/Net/Context.h>

#include "common/DateTime.h"
#include "service/probes/tests/ProbeFixture.h"
#include "service/probes/tests/ScriptServer.h"
#include "service/probes/tests/TestCertificates.h"

namespace orl::testing {
namespace {

// The validity offsets and clock moves below are in seconds, while condition limits and DateTime
// values count in days, so this factor links the two.
constexpr std::int64_t kDay = 86400;

// The certificates are shared by the whole suite, but gtest builds a new fixture object for each
// test, so a test may move its clock or change env_ without disturbing the others.
class HttpCertificateTest : public ProbeFixture {
 protected:
  // gtest calls this once for the suite. It hides the base version, so the base has to be called
  // by hand, and first: it creates the folder that Folder() reads.
  static void SetUpTestSuite() {
    ProbeFixture::SetUpTestSuite();
    // Validity periods hang on the start time of a new FakeClock. The tests rely on the fixture's
    // own clock starting at the same time, so that valid10 has 10 days left when a test begins.
    const std::int64_t now = UnixSecondsFromDateTime(FakeClock().Now());
    // The two offsets are the start and end relative to now: valid10 began a day ago and ends in
    // 10 days, while expired ended 5 days ago. The wrongname entry is made out to a DNS name
    // instead of the address the tests connect to.
    WriteCertificateChecks(Folder(), now,
                           {{"valid100", -kDay, 100 * kDay},
                            {"valid10", -kDay, 10 * kDay},
                            {"expired", -30 * kDay, -5 * kDay},
                            {"wrongname", -kDay, 100 * kDay, "DNS:other.invalid"},
                            {"selfsigned", -kDay, 100 * kDay, "IP:127.0.0.1", true}});
  }

  // The base constructor has already filled env_ at this point. The path is joined without a
  // separator, so Folder() has to end in one.
  HttpCertificateTest() { env_.trustedAuthoritiesFile = Folder() + "checks-ca.crt"; }

  // A TLS server with the named certificate that answers every request with 200 and remembers them.
  std::unique_ptr<ScriptServer> Serve(const std::string& certificate) {
    // VERIFY_NONE here means that the server asks the client for no certificate. Whether the
    // client checks the server is decided by VERIFY_CERTIFICATE in the test's fields.
    Poco::Net::Context::Ptr tls = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE,
                                                         Folder() + certificate + ".key", Folder() + certificate + ".crt",
                                                         "", Poco::Net::Context::VERIFY_NONE);
    // The responder reaches seen_ and mu_ through pointers, so the server must be destroyed before
    // the fixture. The tests hold it in a local variable, which gives that order.
    return std::make_unique<ScriptServer>(
        HttpResponder([](const SeenRequest&) { return HttpResponse("HTTP/1.1 200 OK", "fine"); }, &seen_, &mu_), tls);
  }
  // Fields gets port 0 because the real port is part of the URL.
  static TestFields Https(int port, int failcon = 0, double days = 0, bool verify = false) {
    TestFields f = Fields(4, 0, failcon);
    f.ADDRESS = "https://127.0.0.1:" + std::to_string(port) + "/";
    f.FAILCON_VALUE = days;
    f.FAILCON_TEXT_VALUE = std::to_string(static_cast<int>(days));
    f.VERIFY_CERTIFICATE = verify;
    return f;
  }
  // "2027-03-24": the date a certificate valid for days from the fake clock's now expires on.
  std::string DateIn(int days) { return FormatDateTime(RunClock().Now() + days).substr(0, 10); }
  // The server adds to seen_ while the test thread goes on, so even reading the size takes the
  // lock.
  std::size_t Requests() {
    std::lock_guard g(mu_);
    return seen_.size();
  }

  std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// The condition fails when fewer days are left than the limit, and equality passes: with 10 days
// left, limit 10 gives code 0 and limit 11 gives code 1. An expired certificate fails even at
// limit 0, because -5 is below it.
TEST_F(HttpCertificateTest, ExpiryConditionCountsDaysOnTheInjectedClock) {
  struct Case {
    std::string name;
    std::string certificate;
    double days;
    int code;
    std::string detail;
  } cases[] = {
      {"valid for 100 days, limit 30", "valid100", 30, 0, "certificate expires " + DateIn(100) + ", in 100 days"},
      {"valid for 10 days, limit 30", "valid10", 30, 1, "certificate expires " + DateIn(10) + ", in 10 days"},
      {"valid for 10 days, limit 10", "valid10", 10, 0, "certificate expires " + DateIn(10) + ", in 10 days"},
      {"valid for 10 days, limit 11", "valid10", 11, 1, "certificate expires " + DateIn(10) + ", in 10 days"},
      {"expired, limit 0", "expired", 0, 1, "certificate expired " + DateIn(-5) + ", 5 days ago"},
      {"expired, limit 30", "expired", 30, 1, "certificate expired " + DateIn(-5) + ", 5 days ago"},
      // Without verification the name and the issuer are not looked at, as before.
      {"self-signed, limit 30", "selfsigned", 30, 0, "certificate expires " + DateIn(100) + ", in 100 days"},
  };
  for (const auto& c : cases) {
    auto server = Serve(c.certificate);
    const Outcome got = Run(Https(server->Port(), 4, c.days));
    Expect(got, c.code, DetailIs::kExact, c.detail, c.name);
  }
  // Sixty days later the certificate valid for 100 days has 40 left and fails a limit of 45.
  RunClock().AdvanceSeconds(60.0 * kDay);
  auto server = Serve("valid100");
  // DateIn now reads the moved clock: 60 days on plus 40 is day 100, the same expiry date as in
  // the table above.
  Expect(Run(Https(server->Port(), 4, 45)), 1, DetailIs::kExact, "certificate expires " + DateIn(40) + ", in 40 days",
         "clock moved on");
}

// Without TLS there is no expiry date to compare with the limit, and the condition then counts as
// failed instead of being passed over.
TEST_F(HttpCertificateTest, ExpiryConditionOnAPlainUrlFails) {
  auto plain = std::make_unique<ScriptServer>(
      HttpResponder([](const SeenRequest&) { return HttpResponse("HTTP/1.1 200 OK", "fine"); }));
  TestFields f = Fields(4, 0, 4);
  f.ADDRESS = "http://127.0.0.1:" + std::to_string(plain->Port()) + "/";
  f.FAILCON_VALUE = 30;
  const Outcome got = Run(f);
  Expect(got, 1, DetailIs::kExact, "no certificate: the URL is not https", "http URL");
  EXPECT_FALSE(got.certificate.Recorded());
}

// FAILCON is 0 and verification is off here, so the certificate must be recorded even when nothing
// in the test's settings asks about it.
TEST_F(HttpCertificateTest, EveryHttpsRunRecordsTheCertificate) {
  auto server = Serve("valid100");
  const Outcome got = Run(Https(server->Port()));
  Expect(got, 0, DetailIs::kNone, "", "plain HTTPS run");
  // The clock stands still during a run, so CHECKED can be compared with this value for exact
  // equality.
  const double now = RunClock().Now();
  // Certificate times hold whole seconds while DateTime values are fractions of a day, so the
  // expiry may be off by rounding. The tolerance is one and a half seconds.
  EXPECT_NEAR(got.certificate.NOT_AFTER, now + 100, kOneSecond * 1.5);
  EXPECT_NE(got.certificate.SUBJECT.find("CN=orbeline.test"), std::string::npos) << got.certificate.SUBJECT;
  EXPECT_NE(got.certificate.ISSUER.find("CN=Orbeline checks CA"), std::string::npos) << got.certificate.ISSUER;
  EXPECT_EQ(got.certificate.CHECKED, now) << "stamped with the injected clock";
  // A failed request still tells which certificate the server showed.
  auto broken = std::make_unique<ScriptServer>(
      HttpResponder([](const SeenRequest&) { return HttpResponse("HTTP/1.1 500 Internal Server Error", "no"); }),
      new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, Folder() + "valid10.key", Folder() + "valid10.crt", "",
                             Poco::Net::Context::VERIFY_NONE));
  const Outcome failed = Run(Https(broken->Port()));
  Expect(failed, 1, DetailIs::kFailure, "500", "status 500");
  EXPECT_NEAR(failed.certificate.NOT_AFTER, now + 10, kOneSecond * 1.5);
}

TEST_F(HttpCertificateTest, VerificationAgainstTrustedAuthorities) {
  struct Case {
    std::string name;
    std::string certificate;
    bool verify;
    int code;
    std::string detail;  // "" for none
  } cases[] = {
      {"trusted, right address", "valid100", true, 0, ""},
      {"wrong name, verified", "wrongname", true, 1, "certificate verify failed: IP address mismatch"},
      {"wrong name, not verified", "wrongname", false, 0, ""},
      {"self-signed, verified", "selfsigned", true, 1, "certificate verify failed: self"},
      {"self-signed, not verified", "selfsigned", false, 0, ""},
      {"expired, verified", "expired", true, 1, "certificate verify failed: certificate has expired"},
  };
  for (const auto& c : cases) {
    auto server = Serve(c.certificate);
    // seen_ gathers the requests to all servers made by Serve in this test. The first case already
    // leaves one there, so a refused run is checked against the count before it, not against zero.
    const std::size_t before = Requests();
    const Outcome got = Run(Https(server->Port(), 0, 0, c.verify));
    if (c.detail.empty()) {
      Expect(got, c.code, DetailIs::kNone, "", c.name);
    } else {
      // The text may stand anywhere in the detail, so "self" matches OpenSSL's wording with or
      // without a hyphen.
      Expect(got, c.code, DetailIs::kFailure, c.detail, c.name);
      EXPECT_EQ(got.detail.find("error:"), std::string::npos) << "OpenSSL's reason, not its code: " << got.detail;
      EXPECT_EQ(Requests(), before) << c.name << ": nothing (credentials included) goes to a server that does not verify";
    }
  }
}

// The server keeps offering the same certificate; only the injected clock moves, so the change
// from valid to expired must come from that clock.
TEST_F(HttpCertificateTest, VerificationTimeIsTheInjectedClock) {
  auto server = Serve("valid100");
  // 120 days on, the certificate valid for 100 days has been expired for 20.
  RunClock().AdvanceSeconds(120.0 * kDay);
  Expect(Run(Https(server->Port(), 0, 0, true)), 1, DetailIs::kFailure,
         "certificate verify failed: certificate has expired", "120 days on");
  Expect(Run(Https(server->Port(), 0, 0, false)), 0, DetailIs::kNone, "", "not verified");
}

// The server's certificate passes verification in the test above, so the missing file is the one
// reason for this failure. It must end the run, not turn verification off.
TEST_F(HttpCertificateTest, MissingAuthoritiesFileFailsTheRun) {
  auto server = Serve("valid100");
  env_.trustedAuthoritiesFile = Folder() + "no-such-ca.crt";
  Expect(Run(Https(server->Port(), 0, 0, true)), 1, DetailIs::kFailure, "cannot load the trusted authorities",
         "no authorities");
}

}  // namespace
}  // namespace orl::testing
