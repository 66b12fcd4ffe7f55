/*
 * Runs the mail action against scripted SMTP servers on the loopback address and checks four
 * things: the commands the server saw, the message it got, the result code and the error text. A
 * test that needs a server starts it first, because its port is known only then, copies the port
 * into settings_, sends, and inspects the server afterwards. The Send helper passes the fixture's
 * shared settings_, env_ and lastMessage_, so a test sets just what differs from the constructor's
 * values. Result 0 means that a server took the message, and 1 that none did. The error text is
 * separate from the result: after a delivery through the failover it still holds the primary's
 * error.
 */
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>

#include "service/actions/MailAction.h"
#include "service/actions/RunDueActions.h"
#include "service/actions/tests/ActionFixture.h"
#include "service/actions/tests/SmtpTestServer.h"
#include "service/actions/tests/TestCertificates.h"
#include "service/core/ErrorText.h"

namespace orl::testing {
namespace {

// A loopback port on which nothing listens.
int ClosedPort() {
  // Port 0 lets the system pick a free port. The number has to be read before close, because the
  // socket has no address afterwards.
  Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
  const int port = s.address().port();
  s.close();
  return port;
}

// The commands of a dialogue without the message lines and with the EHLO/HELO host name cut off.
std::vector<std::string> Commands(const SmtpTestServer& server) {
  // Walks the received lines with one flag, inData, which is true between the DATA command and the
  // single dot.
  std::vector<std::string> out;
  bool inData = false;
  for (const auto& l : server.Lines()) {
    // Message lines are skipped so that body text which happens to look like a command cannot end
    // up in the list. The dot itself is skipped too.
    if (inData) {
      inData = l != ".";  // the message lines end with the line holding a single dot
      continue;
    }
    // rfind with position 0 is a starts-with test. Keeping the first four characters leaves just
    // the verb, so an expected list need not know the host name the client announces.
    if (l.rfind("EHLO ", 0) == 0 || l.rfind("HELO ", 0) == 0) {
      out.push_back(l.substr(0, 4));
      continue;
    }
    out.push_back(l);
    // The flag goes up after DATA has been stored, so DATA itself stays in the result while all
    // that follows up to the dot is left out.
    if (l == "DATA") inData = true;
  }
  return out;
}

// Base of the log-in, refusal and TLS suites below, which reuse its settings and its Send helper.
class MailActionTest : public ActionFixture {
 protected:
  // Leaves the ports to the tests. The second sender address is set although no test expects to
  // see it: the failover test relies on it being different from the first. The two timeouts, two
  // seconds each, keep tests with a silent or unreachable server short.
  MailActionTest() {
    settings_.SMTPServer = "127.0.0.1";
    settings_.SMTPEmailAddress = "monitor@example.test";
    settings_.SMTPEmailAddress2 = "other@example.test";
    env_.mailReplyTimeoutMs = 2000;
    env_.connectTimeoutMs = 2000;
  }

  // Returns the action's result code and leaves the error text in lastMessage_. The subject comes
  // last because few tests change it, so it can be left out together with the body.
  int Send(const std::string& recipients, const std::string& body = "Body text",
           const std::string& subject = "Web has failed...") {
    return SendMailAction(env_, &lastMessage_, recipients, settings_, body, subject);
  }

  // Handed to the action by pointer. After a plain success it is expected to be empty.
  std::string lastMessage_;
};

// Pins the order of the whole dialogue. The envelope gets one RCPT command per recipient with the
// bare address, while the display name Bob appears in the To header alone. The two lines after
// AUTH LOGIN are the user name and the password in base64, as that mechanism sends them.
TEST_F(MailActionTest, FullDialogueWithLogin) {
  SmtpScript script;
  script.user = "mailer";
  script.password = "s3cret";
  SmtpTestServer server(script);
  settings_.SMTPPort = server.Port();
  settings_.SMTPUsername = "mailer";
  settings_.SMTPPassword = "s3cret";
  EXPECT_EQ(Send("a@example.test, Bob <b@example.test>"), 0) << lastMessage_;
  EXPECT_EQ(lastMessage_, "");
  const std::vector<std::string> expected = {"EHLO",
                                             "RSET",
                                             "AUTH LOGIN",
                                             "bWFpbGVy",
                                             "czNjcmV0",
                                             "MAIL FROM:<monitor@example.test>",
                                             "RCPT TO:<a@example.test>",
                                             "RCPT TO:<b@example.test>",
                                             "DATA",
                                             "QUIT"};
  // Compares the complete list, so an additional, missing or reordered command fails the test, not
  // just a wrong one.
  EXPECT_EQ(Commands(server), expected);
  EXPECT_NE(server.Message().find("To: <a@example.test>, Bob <b@example.test>\r\n"), std::string::npos)
      << server.Message();
}

// Checks the headers and the encodings a mail reader depends on, with non-ASCII text in both the
// subject and the body.
TEST_F(MailActionTest, MessageIsAProperInternetMessage) {
  SmtpTestServer server({});
  settings_.SMTPPort = server.Port();
  // The body contains a line with a single dot. Sent as it is, that line would end the DATA phase
  // and cut off "end", so the client has to double the dot and the server has to undo this before
  // the text can come back whole.
  ASSERT_EQ(Send("a@example.test", "Zürich is down\r\n.\r\nend", "Zürich has failed..."), 0) << lastMessage_;
  const std::string m = server.Message();
  // The leading line break in the search text ties the match to the start of a header line, so the
  // same words inside another header would not count.
  EXPECT_NE(m.find("\r\nFrom: monitor@example.test\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("\r\nTo: <a@example.test>\r\n"), std::string::npos) << m;
  // The header uses the Q encoding: the umlaut is two UTF-8 bytes and becomes =C3=BC, the space
  // becomes an underscore, and each of the three dots becomes =2E.
  EXPECT_NE(m.find("Subject: =?UTF-8?q?Z=C3=BCrich_has_failed=2E=2E=2E?=\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("Date: "), std::string::npos) << m;
  EXPECT_NE(m.find("MIME-Version: 1.0\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("Message-ID: <"), std::string::npos) << m;
  EXPECT_NE(m.find("Content-Type: text/plain; charset=UTF-8"), std::string::npos) << m;
  EXPECT_NE(m.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos) << m;
  // The body survives the transfer: quoted-printable umlaut and a line holding a single dot.
  EXPECT_NE(m.find("Z=C3=BCrich is down\r\n.\r\nend"), std::string::npos) << m;
}

// The mail is still sent with result 0. What must not happen is that the text behind the line
// break starts a header line of its own.
TEST_F(MailActionTest, SubjectWithLineBreakCannotAddHeaders) {
  SmtpTestServer server({});
  settings_.SMTPPort = server.Port();
  ASSERT_EQ(Send("a@example.test", "b", "x\r\nBcc: victim@example.test"), 0) << lastMessage_;
  // Searches for Bcc at the start of a line, since the word may well survive inside the subject.
  EXPECT_EQ(server.Message().find("\r\nBcc:"), std::string::npos) << server.Message();
}

// One row of the log-in table. A log-in is expected when a user name is set and the client has
// seen AUTH LOGIN in an EHLO answer.
struct LoginCase {
  std::string title;
  // False replaces the EHLO answer by one that lists no AUTH; true keeps the script's default
  // answer.
  bool offered;
  // True makes the server reject EHLO. The client then falls back to HELO, whose answer carries no
  // list of extensions, so even an offered log-in stays unseen.
  bool refuseEhlo;
  // Used for both the server's script and the client's settings. Empty means that no log-in is
  // selected.
  std::string user;
  bool expectAuth;
};

class MailLogin : public MailActionTest, public ::testing::WithParamInterface<LoginCase> {};

// Every row expects result 0: leaving the log-in out is a normal way to send and not an error.
TEST_P(MailLogin, LogsInOnlyWhenSelectedAndOffered) {
  const LoginCase& c = GetParam();
  SmtpScript script;
  script.refuseEhlo = c.refuseEhlo;
  if (!c.offered) script.ehloLines = {"250-mail.test", "250 8BITMIME"};
  // Server and client get the same user and password, so a log-in that does take place succeeds
  // and cannot disturb the result.
  script.user = c.user;
  script.password = "pw";
  SmtpTestServer server(script);
  settings_.SMTPPort = server.Port();
  settings_.SMTPUsername = c.user;
  settings_.SMTPPassword = "pw";
  EXPECT_EQ(Send("a@example.test"), 0) << c.title << ": " << lastMessage_;
  EXPECT_EQ(server.Received("AUTH LOGIN"), c.expectAuth) << c.title;
  // HELO must appear exactly in the row where EHLO was refused; in the others it would mean a
  // needless fallback.
  EXPECT_EQ(server.Received("HELO "), c.refuseEhlo) << c.title;
}

// The tests are named by index because the titles contain spaces and commas, which GoogleTest does
// not accept in a test name. The title is printed with a failed check instead.
INSTANTIATE_TEST_SUITE_P(Table, MailLogin,
                         ::testing::Values(LoginCase{"selected and offered", true, false, "u", true},
                                           LoginCase{"selected, not offered", false, false, "u", false},
                                           LoginCase{"offered, not selected", true, false, "", false},
                                           LoginCase{"no EHLO, so nothing is offered", true, true, "u", false}),
                         [](const ::testing::TestParamInfo<LoginCase>& info) { return "case" + std::to_string(info.index); });

// One row of the refusal table: a server script with a single deviation, and the error text that
// has to come out of it.
struct RefusalCase {
  std::string title;
  SmtpScript script;
  // Empty in the rows that are not about the log-in, so the dialogue goes straight on to MAIL
  // FROM.
  std::string user;
  std::string expectedMessage;  // empty: only the prefix is checked
};

// Builds a default script and lets f change it, so that a table row states just its deviation. The
// parameter is a plain function pointer, which means that a lambda passed here cannot capture
// anything.
SmtpScript With(void (*f)(SmtpScript&)) {
  SmtpScript s;
  f(s);
  return s;
}

class MailRefusal : public MailActionTest, public ::testing::WithParamInterface<RefusalCase> {};

// No failover server is set in this suite, so the first refusal decides the result and its text is
// the one left in lastMessage_.
TEST_P(MailRefusal, EndsInResultOneAndTheServersText) {
  const RefusalCase& c = GetParam();
  SmtpTestServer server(c.script);
  settings_.SMTPPort = server.Port();
  settings_.SMTPUsername = c.user;
  settings_.SMTPPassword = "wrong";
  EXPECT_EQ(Send("a@example.test"), 1) << c.title;
  // When the server answers, its reply is known and is compared word for word. When it hangs up or
  // stays silent, the text after the prefix does not come from the script, so the prefix has to
  // do.
  if (c.expectedMessage.empty())
    EXPECT_EQ(lastMessage_.rfind("Mail action failed, error ", 0), 0u) << c.title << ": " << lastMessage_;
  else
    EXPECT_EQ(lastMessage_, c.expectedMessage) << c.title;
}

// The rows refuse at each stage from the greeting to the end of the data. A 251 reply to MAIL FROM
// is a failure here, although the same code is accepted for RCPT in AcceptsRecipientAnswer251. The
// log-in row uses the user name the script knows together with the password "wrong". The row with
// the silent server depends on the fixture's reply timeout to come to an end.
INSTANTIATE_TEST_SUITE_P(
    Table, MailRefusal,
    ::testing::Values(
        RefusalCase{"recipient refused",
                    With([](SmtpScript& s) { s.rcptReply = "550 5.1.1 <a@example.test>: Recipient address rejected"; }),
                    "", "Mail action failed, error 550 5.1.1 <a@example.test>: Recipient address rejected"},
        RefusalCase{"sender refused", With([](SmtpScript& s) { s.mailFromReply = "553 5.7.1 Sender rejected"; }), "",
                    "Mail action failed, error 553 5.7.1 Sender rejected"},
        RefusalCase{"greeting other than 220", With([](SmtpScript& s) { s.greeting = "554 5.3.2 Go away"; }), "",
                    "Mail action failed, error 554 5.3.2 Go away"},
        RefusalCase{"log-in refused", With([](SmtpScript& s) { s.user = "mailer"; }), "mailer",
                    "Mail action failed, error 535 5.7.8 Error: authentication failed"},
        RefusalCase{"message refused after the data",
                    With([](SmtpScript& s) { s.dataEndReply = "552 5.3.4 Message too big"; }), "",
                    "Mail action failed, error 552 5.3.4 Message too big"},
        RefusalCase{"251 is not enough for MAIL FROM", With([](SmtpScript& s) { s.mailFromReply = "251 forwarded"; }),
                    "", "Mail action failed, error 251 forwarded"},
        RefusalCase{"server hangs up after RCPT", With([](SmtpScript& s) { s.dropAfter = "RCPT"; }), "", ""},
        RefusalCase{"server hangs up after DATA", With([](SmtpScript& s) { s.dropAfter = "DATA"; }), "", ""},
        RefusalCase{"server hangs up after EHLO", With([](SmtpScript& s) { s.dropAfter = "EHLO"; }), "", ""},
        RefusalCase{"server never answers", With([](SmtpScript& s) { s.stall = true; }), "", ""}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return "case" + std::to_string(info.index); });

// Counterpart of the 251 row above: for RCPT the code means that the server takes the message and
// forwards it, so it counts as accepted.
TEST_F(MailActionTest, AcceptsRecipientAnswer251) {
  SmtpScript script;
  script.rcptReply = "251 User not local; will forward";
  SmtpTestServer server(script);
  settings_.SMTPPort = server.Port();
  EXPECT_EQ(Send("a@example.test"), 0) << lastMessage_;
}

// Result 0 and a filled error text go together here: the failover delivered, and the primary's
// connection error is kept for the operator.
TEST_F(MailActionTest, PrimaryDownFailoverUp) {
  SmtpScript script;
  script.user = "second";
  script.password = "pw2";
  SmtpTestServer failover(script);
  settings_.SMTPPort = ClosedPort();
  settings_.SMTPServer2 = "127.0.0.1";
  settings_.SMTPPort2 = failover.Port();
  // The primary's account is given another name on purpose. The failover's script knows just the
  // second account, so logging in with the first one would be refused and the result would be 1.
  settings_.SMTPUsername = "first";
  settings_.SMTPUsername2 = "second";
  settings_.SMTPPassword2 = "pw2";
  EXPECT_EQ(Send("a@example.test"), 0);
  // The last message still tells about the primary server.
  EXPECT_EQ(lastMessage_.rfind("Mail action failed, error ", 0), 0u) << lastMessage_;
  // This word comes from the failed connection to the closed port, which proves that the text
  // belongs to the primary and was not cleared by the later success.
  EXPECT_NE(lastMessage_.find("refused"), std::string::npos) << lastMessage_;
  // The failover logs in with its own account and keeps the primary's sender address.
  EXPECT_TRUE(failover.Received("AUTH LOGIN"));
  // The fixture's second sender address differs from this one, so the check would fail if the
  // failover used it.
  EXPECT_TRUE(failover.Received("MAIL FROM:<monitor@example.test>"));
  EXPECT_NE(failover.Message().find("From: monitor@example.test"), std::string::npos);
}

// A refusal in the middle of the dialogue leads to the failover just as a failed connection does.
TEST_F(MailActionTest, PrimaryRefusesFailoverDelivers) {
  SmtpScript refusing;
  refusing.rcptReply = "550 no such user";
  SmtpTestServer primary(refusing);
  SmtpTestServer failover({});
  settings_.SMTPPort = primary.Port();
  settings_.SMTPServer2 = "127.0.0.1";
  settings_.SMTPPort2 = failover.Port();
  EXPECT_EQ(Send("a@example.test"), 0);
  EXPECT_EQ(lastMessage_, "Mail action failed, error 550 no such user");
  // The refused session is still closed with QUIT instead of being dropped.
  EXPECT_TRUE(primary.Received("QUIT"));
  EXPECT_EQ(failover.Connections(), 1);
}

// If both servers fail, the failover's text replaces the primary's. The exact comparison below
// shows that nothing of the connection error is left in front of it.
TEST_F(MailActionTest, FailoverThatRefusesIsAFailure) {
  SmtpScript refusing;
  refusing.mailFromReply = "554 5.7.1 Relay access denied";
  SmtpTestServer failover(refusing);
  settings_.SMTPPort = ClosedPort();
  settings_.SMTPServer2 = "127.0.0.1";
  settings_.SMTPPort2 = failover.Port();
  EXPECT_EQ(Send("a@example.test"), 1);
  EXPECT_EQ(lastMessage_, "Mail action failed, error 554 5.7.1 Relay access denied");
}

// The failover is configured and running, so zero connections means that it was not tried, not
// that it could not be reached.
TEST_F(MailActionTest, NoFailoverWhenPrimarySucceeds) {
  SmtpTestServer primary({});
  SmtpTestServer failover({});
  settings_.SMTPPort = primary.Port();
  settings_.SMTPServer2 = "127.0.0.1";
  settings_.SMTPPort2 = failover.Port();
  EXPECT_EQ(Send("a@example.test"), 0);
  EXPECT_EQ(failover.Connections(), 0);
}

// An empty server name ends in its own text without any attempt to connect.
TEST_F(MailActionTest, NoServerAtAll) {
  settings_.SMTPServer = "";
  EXPECT_EQ(Send("a@example.test"), 1);
  EXPECT_EQ(lastMessage_, "Mail action failed, error No mail server specified");
}

// The list is checked before any connection is made. Both server entries point to the same test
// server, so an attempt through either of them would show up in its connection count.
TEST_F(MailActionTest, RecipientListOfSeparatorsOnlyContactsNoServer) {
  SmtpTestServer server({});
  settings_.SMTPPort = server.Port();
  settings_.SMTPServer2 = "127.0.0.1";
  settings_.SMTPPort2 = server.Port();
  EXPECT_EQ(Send(" , ,,"), 1);
  EXPECT_EQ(lastMessage_, "Mail action failed, error No recipient address given");
  EXPECT_EQ(server.Connections(), 0);
}

// Written into the dialogue unchanged, this text would become a second RCPT command. The address
// is refused as a whole before a connection is opened, not shortened at the line break.
TEST_F(MailActionTest, RecipientWithLineBreakIsRefused) {
  SmtpTestServer server({});
  settings_.SMTPPort = server.Port();
  EXPECT_EQ(Send("a@example.test\r\nRCPT TO:<b@example.test>"), 1);
  EXPECT_EQ(lastMessage_.rfind("Mail action failed, error Invalid recipient address", 0), 0u) << lastMessage_;
  EXPECT_EQ(server.Connections(), 0);
}

// The pointer for the error text may be null. The closed port forces the failing path, the one on
// which a text would be written.
TEST_F(MailActionTest, WithoutWorkerNothingIsWritten) {
  settings_.SMTPPort = ClosedPort();
  EXPECT_EQ(SendMailAction(env_, nullptr, "a@example.test", settings_, "b", "s"), 1);
}

// Adds a self-signed certificate and its key, made afresh for each test and used by the server
// side.
class MailTls : public MailActionTest {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test programs that run at the same time apart.
    folder_ = std::filesystem::temp_directory_path() / ("orl-mail-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    MakeSelfSignedCertificate(folder_.string(), cert_, key_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
  std::string cert_, key_;
};

// With UseSSL set, the TLS handshake comes first and the greeting is already encrypted; there is
// no switch from a plain connection.
TEST_F(MailTls, ImplicitTlsFromTheFirstByte) {
  SmtpScript script;
  script.user = "mailer";
  script.password = "pw";
  SmtpTestServer server(script, ServerContext(cert_, key_));
  settings_.SMTPPort = server.Port();
  settings_.UseSSL = true;
  settings_.SMTPUsername = "mailer";
  settings_.SMTPPassword = "pw";
  // Replaces the way the client gets its TLS context, so the test does not need the client files
  // that MissingClientFilesFailWithTheLibrarysText looks for.
  env_.makeSslContext = [] { return PlainClientContext(); };
  EXPECT_EQ(Send("a@example.test"), 0) << lastMessage_;
  EXPECT_TRUE(server.Received("AUTH LOGIN"));
  EXPECT_NE(server.Message().find("Body text"), std::string::npos);
}

// UseSSL is not set here, so the client expects a plain greeting while the server expects a
// handshake. The text depends on how that ends, so just the prefix is checked.
TEST_F(MailTls, PlainClientAgainstTlsServerFails) {
  SmtpTestServer server({}, ServerContext(cert_, key_));
  settings_.SMTPPort = server.Port();
  EXPECT_EQ(Send("a@example.test"), 1);
  EXPECT_EQ(lastMessage_.rfind("Mail action failed, error ", 0), 0u);
}

// makeSslContext is left as it is, so the context has to be built from files.
TEST_F(MailTls, MissingClientFilesFailWithTheLibrarysText) {
  SmtpTestServer server({}, ServerContext(cert_, key_));
  settings_.SMTPPort = server.Port();
  settings_.UseSSL = true;
  // This subfolder is not created, so loading has to fail, and the error must name the file that
  // could not be read.
  env_.programFolder = folder_.string() + "/empty/";
  EXPECT_EQ(Send("a@example.test"), 1);
  EXPECT_NE(lastMessage_.find("IndyClientCrt.pem"), std::string::npos) << lastMessage_;
  // The context is built before the connection, so a broken setup does not reach the server.
  EXPECT_EQ(server.Connections(), 0);
}

// UseSSL2 belongs to the failover alone. The primary stays on a plain connection to a closed port.
TEST_F(MailTls, FailoverOverTls) {
  SmtpTestServer failover({}, ServerContext(cert_, key_));
  settings_.SMTPPort = ClosedPort();
  settings_.SMTPServer2 = "127.0.0.1";
  settings_.SMTPPort2 = failover.Port();
  settings_.UseSSL2 = true;
  env_.makeSslContext = [] { return PlainClientContext(); };
  EXPECT_EQ(Send("a@example.test"), 0) << lastMessage_;
  EXPECT_TRUE(failover.Received("DATA"));
}

// Goes through RunAction with type 0, the mail action, to check what it derives itself: recipient,
// subject and filled text. An empty target falls back to DefaultEmail.
TEST_F(MailActionTest, RunActionSendsToDefaultRecipientWithSubject) {
  SmtpTestServer server({});
  settings_.SMTPPort = server.Port();
  settings_.DefaultEmail = "ops@example.test";
  auto failure = Add(0, true, 3, "<%TEST_NAME%> is <%TEST_STATUS%>", "");
  test_->Update([](TestFields& t) { t.STATUS = 1; });
  std::string lastMessage;
  EXPECT_EQ(RunAction(env_, &lastMessage, settings_, *failure, *test_), 0) << lastMessage;
  EXPECT_TRUE(server.Received("RCPT TO:<ops@example.test>"));
  EXPECT_NE(server.Message().find("Subject: Web has failed...\r\n"), std::string::npos) << server.Message();
  EXPECT_NE(server.Message().find("Web is failure"), std::string::npos) << server.Message();

  // The test's STATUS is still 1 from above, yet the subject must say succeeded: it follows the
  // kind of the action, not the state of the test. This action also has its own target, which wins
  // over the default.
  auto success = Add(0, false, 1, "back", "dev@example.test");
  EXPECT_EQ(RunAction(env_, &lastMessage, settings_, *success, *test_), 0) << lastMessage;
  EXPECT_TRUE(server.Received("RCPT TO:<dev@example.test>"));
  EXPECT_NE(server.Message().find("Subject: Web has succeeded...\r\n"), std::string::npos) << server.Message();
}

// Covers two things at once: the mark of a trial run in the subject, and the conversion of a
// stored error text with markup into plain text.
TEST_F(MailActionTest, TrialRunMarksTheSubjectAndMailsTheDetailTextAsPlainText) {
  SmtpTestServer server({});
  settings_.SMTPPort = server.Port();
  settings_.DefaultEmail = "ops@example.test";
  auto failure = Add(0, true, 3, "<%TEST_NAME%>: <%TEST_ERROR_DETAILS%>", "");
  // A row of an earlier version: the detail text escaped, with its search link behind it.
  test_->Update([](TestFields& t) {
    t.STATUS = 1;
    t.LAST_ERROR = ErrorWithSearchLink("Connection refused by 127.0.0.1:7 & \"gone\"");
  });
  std::string lastMessage;
  EXPECT_EQ(RunAction(env_, &lastMessage, settings_, *failure, *test_, ActionRunKind::kTrial), 0) << lastMessage;
  const std::string message = server.Message();
  EXPECT_NE(message.find("Subject: [Test] Web has failed...\r\n"), std::string::npos) << message;
  // Cuts at the first empty line, which ends the headers. The headers contain angle brackets of
  // their own, for example in Message-ID, so the next check works on the body alone.
  const std::string body = message.substr(message.find("\r\n\r\n"));
  // No angle bracket left means that the search link is gone, and the check after it that the
  // escaped quotes were turned back into real ones.
  EXPECT_EQ(body.find('<'), std::string::npos) << body;
  EXPECT_EQ(body.find("&quot;"), std::string::npos) << body;
  EXPECT_NE(body.find("Web: Connection refused by 127.0.0.1:7 & \"gone\""), std::string::npos) << body;

  // A real alert carries no mark.
  EXPECT_EQ(RunAction(env_, &lastMessage, settings_, *failure, *test_), 0) << lastMessage;
  EXPECT_NE(server.Message().find("Subject: Web has failed...\r\n"), std::string::npos) << server.Message();
}

// The reason reaches the caller of a trial run through the same pointer, including the address of
// the server that could not be reached.
TEST_F(MailActionTest, RunActionGivesTheReasonOfAFailure) {
  settings_.SMTPPort = ClosedPort();
  settings_.DefaultEmail = "ops@example.test";
  auto failure = Add(0, true, 3, "x", "");
  std::string reason;
  EXPECT_EQ(RunAction(env_, &reason, settings_, *failure, *test_, ActionRunKind::kTrial), 1);
  EXPECT_EQ(reason.rfind("Mail action failed, error ", 0), 0u) << reason;
  EXPECT_NE(reason.find("127.0.0.1"), std::string::npos) << reason;
}

}  // namespace
}  // namespace orl::testing
