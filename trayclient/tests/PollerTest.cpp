// The poll over real loopback HTTP and HTTPS: request form, failures, settings read before every poll, the
// certificate check.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <optional>

#include "trayclient/TClientPoller.h"
#include "trayclient/TrayStates.h"
#include "trayclient/tests/FeedServer.h"

namespace orl::client {
namespace {

using testing::ClosedPort;
using testing::FeedServer;

// The three arguments of one pollFinished signal, kept so a test can check them after the event
// loop has ended.
struct Result {
  PollOutcome outcome;
  QString error;
  QDateTime attempt;
};

// Polls once and waits for the end of the poll (the event loop runs meanwhile).
std::optional<Result> PollOnce(TClientPoller& poller) {
  // Stays empty when PollNow refuses or no end is signalled in time, so callers assert on it
  // before reading it.
  std::optional<Result> result;
  QEventLoop loop;
  const auto c = QObject::connect(&poller, &TClientPoller::pollFinished, &loop,
                                  [&](const PollOutcome& o, const QDateTime& at, const QString& e) {
                                    result = Result{o, e, at};
                                    loop.quit();
                                  });
  // Upper limit of 60 seconds for the wait. With loop as the context object, a timer that is still
  // pending when this function returns does nothing.
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  if (poller.PollNow()) loop.exec();
  // The lambda refers to locals of this call, while the poller lives on and may be polled again by
  // the same test.
  QObject::disconnect(c);
  return result;
}

// Gives each test its own settings file in a temporary directory. The member order matters: path_
// is built from dir_, store_ from path_, and poller_ is given store_.
class Poller : public ::testing::Test {
 protected:
  // Aims the next poll at host and port. The QSettings object writes its changes to the file when
  // it is destroyed at the end of this function, so the poller finds them there.
  void Point(int port, const QString& host = QStringLiteral("127.0.0.1")) {
    QSettings file(path_, QSettings::IniFormat);
    file.setValue(kServerAddress, host);
    file.setValue(kClientPort, port);
  }
  QTemporaryDir dir_;
  QString path_ = dir_.filePath(QStringLiteral("Orbeline.conf"));
  ClientSettingsStore store_{path_};
  TClientPoller poller_{store_};
};

TEST_F(Poller, AsksForTheFeedWithoutCredentialsAndReadsIt) {
  FeedServer server;
  // One test at 0 and one at 2: the failed one decides the tray state, which is 3 below.
  server.ServeBodies({"{A},0\r\n{B},2\r\n"});
  Point(server.Port());
  const auto r = PollOnce(poller_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->error.isEmpty()) << r->error.toStdString();
  EXPECT_EQ(r->outcome.trayState, 3);
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string request = server.Requests()[0];
  // rfind with position 0 matches only at the very start, so this checks the request line itself.
  EXPECT_EQ(request.rfind("GET /getserverstatus HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
  EXPECT_EQ(poller_.Monitor().Statuses().size(), 2u);
}

TEST_F(Poller, TheServiceUnreachableShowsNoContactAndKeepsTheList) {
  FeedServer server;
  server.ServeBodies({"{A},0\r\n"});
  Point(server.Port());
  ASSERT_TRUE(PollOnce(poller_));
  // The first poll has filled the list, so this failing one has something it could wrongly clear.
  Point(ClosedPort());
  const QDateTime before = QDateTime::currentDateTime();
  const auto r = PollOnce(poller_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->error.isEmpty());
  EXPECT_EQ(r->outcome.trayState, 0);
  EXPECT_FALSE(r->outcome.playSound);
  // The attempt time is allowed to lie up to one second before the moment noted here.
  EXPECT_GE(r->attempt, before.addSecs(-1));
  EXPECT_TRUE(HintText(r->outcome.trayState, r->attempt).startsWith("Could not contact the server.\nLast attempt: "));
  ASSERT_EQ(poller_.Monitor().Statuses().size(), 1u) << "a failed poll leaves the list as it was";
  // The next good poll compares against the last good one.
  Point(server.Port());
  // A was 0 in the last good poll and is 2 now. That change must still be reported as bad and with
  // a sound, although a failed poll lies between the two.
  server.ServeBodies({"{A},2\r\n"});
  const auto back = PollOnce(poller_);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->outcome.bad);
  EXPECT_TRUE(back->outcome.playSound);
}

TEST_F(Poller, HttpErrorsAndCredentialRequestsFailThePoll) {
  FeedServer server;
  Point(server.Port());
  // The 401 reply carries a Basic challenge, which the poller must not answer with credentials.
  // The 302 has no Location header and counts as a failure as well.
  for (const int status : {401, 403, 404, 500, 302}) {
    // The body is a readable feed, so what makes the poll fail is the status alone.
    server.Serve({{status, "{A},0\r\n", false}});
    const auto r = PollOnce(poller_);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error.isEmpty()) << status;
    EXPECT_EQ(r->outcome.trayState, 0) << status;
  }
  for (const std::string& request : server.Requests())
    EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
  EXPECT_TRUE(poller_.Monitor().Statuses().empty());
}

TEST_F(Poller, AServiceThatNeverAnswersTimesOut) {
  FeedServer server;
  // The third value is hang: the server reads the request and keeps the connection open without a
  // reply.
  server.Serve({{200, "", true}});
  Point(server.Port());
  const auto r = PollOnce(poller_);
  // PollOnce gives up after 60 seconds with an empty result, so this passes only if the poller's
  // own time-out is shorter.
  ASSERT_TRUE(r) << "the read time-out ends the poll";
  EXPECT_FALSE(r->error.isEmpty());
  EXPECT_EQ(r->outcome.trayState, 0);
}

TEST_F(Poller, TheSettingsAreReadAgainBeforeEveryPoll) {
  FeedServer first;
  FeedServer second;
  first.ServeBodies({"{A},0\r\n"});
  second.ServeBodies({"{A},1\r\n"});
  Point(first.Port());
  ASSERT_EQ(PollOnce(poller_)->outcome.trayState, 1);
  // Only the file changes; the poller object stays the same. The two feeds give different states,
  // 1 and 2, which shows whose answer was read.
  Point(second.Port());
  ASSERT_EQ(PollOnce(poller_)->outcome.trayState, 2);
  EXPECT_EQ(poller_.Settings().ClientPort, second.Port());
  EXPECT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(second.Requests().size(), 1u);
}

TEST_F(Poller, APollAskedForWhileOneRunsIsLeftOut) {
  FeedServer server;
  // A reply that never comes keeps the first poll running while the second is asked for. The test
  // does not wait for its end, so the poller is destroyed with that poll still open.
  server.Serve({{200, "", true}});
  Point(server.Port());
  ASSERT_TRUE(poller_.PollNow());
  EXPECT_TRUE(poller_.Polling());
  EXPECT_FALSE(poller_.PollNow());
}

// HTTPS: a self-signed certificate is read only with its fingerprint pinned, and a wrong pin is an
// error with its reason.
// An HTTPS server on 127.0.0.1 in this thread's event loop that answers every request with body.
class TlsFeedServer {
 public:
  TlsFeedServer(const QString& certificateFile, const QString& keyFile, QByteArray body) : body_(std::move(body)) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QFile certificate(certificateFile), key(keyFile);
    certificate.open(QIODevice::ReadOnly);
    key.open(QIODevice::ReadOnly);
    tls.setLocalCertificate(QSslCertificate(&certificate, QSsl::Pem));
    // The key type must match the EC key that SetUp has openssl make; read as another algorithm it
    // would give a null key.
    tls.setPrivateKey(QSslKey(&key, QSsl::Ec, QSsl::Pem));
    // The server asks the client for no certificate. The check under test is the one the poller
    // makes of the server.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(tls);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
      // One signal may stand for several waiting connections, so the queue is emptied each time.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // One readyRead may bring just a part of the headers, so the data is gathered until
          // their closing blank line is there.
          request_ += socket->readAll();
          if (!request_.contains("\r\n\r\n")) return;
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
          // Closes only after the bytes already written have been sent, so the reply is not cut
          // off.
          socket->disconnectFromHost();
        });
      }
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  int Port() const { return server_.serverPort(); }
  const QByteArray& Request() const { return request_; }

 private:
  QSslServer server_;
  QByteArray body_, request_;
};

class HttpsPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QSslSocket::supportsSsl());
    // A self-signed certificate as the service makes one: EC P-256, localhost and 127.0.0.1.
    const int made = QProcess::execute(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
         QStringLiteral("-keyout"), key_, QStringLiteral("-out"), certificate_});
    // QProcess::execute returns a negative number when openssl cannot be started or crashes, so
    // this also catches a machine without it.
    ASSERT_EQ(made, 0);
    QFile file(certificate_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray hex = QSslCertificate(&file, QSsl::Pem).digest(QCryptographicHash::Sha256).toHex().toUpper();
    // Joins the 64 hex digits in pairs with colons: "AB12CD" would become "AB:12:CD", and the full
    // value has 95 characters.
    for (qsizetype i = 0; i < hex.size(); i += 2) fingerprint_ += (i ? QStringLiteral(":") : QString()) + QString::fromLatin1(hex.mid(i, 2));
  }
  // The fingerprint with its first digit changed.
  QString OtherPin() const {
    // With a single digit changed the pin keeps its valid form, so it has to fail in the
    // comparison and not when it is read.
    QString other = fingerprint_;
    other[0] = other[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    return other;
  }
  void Point(int port, const QString& pin) {
    QSettings file(path_, QSettings::IniFormat);
    file.setValue(kServerAddress, QStringLiteral("127.0.0.1"));
    file.setValue(kClientPort, port);
    file.setValue(kUseHttps, true);
    file.setValue(kPinnedFingerprint, pin);
  }

  QTemporaryDir dir_;
  QString certificate_ = dir_.filePath(QStringLiteral("crt.pem")), key_ = dir_.filePath(QStringLiteral("key.pem"));
  QString fingerprint_;
  QString path_ = dir_.filePath(QStringLiteral("Orbeline.conf"));
  ClientSettingsStore store_{path_};
  TClientPoller poller_{store_};
};

TEST_F(HttpsPoll, ASelfSignedCertificateIsReadOnlyWithItsFingerprintPinned) {
  // One server and one poller serve all the cases. Each case rewrites the pin in the file, and the
  // following poll picks it up.
  TlsFeedServer server(certificate_, key_, "{A},0\r\n{B},2\r\n");
  struct Case {
    const char* what;
    QString pin;
    bool read;
    // Looked at only in cases where read is false.
    const char* errorPart;
  } cases[] = {
      {"no pin: the system does not trust it", QString(), false, ""},
      {"the pin in colon form", fingerprint_, true, ""},
      {"the pin in lower case without colons", QString(fingerprint_).remove(QLatin1Char(':')).toLower(), true, ""},
      {"another pin", OtherPin(), false, "does not have the pinned fingerprint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Point(server.Port(), c.pin);
    const auto r = PollOnce(poller_);
    ASSERT_TRUE(r);
    EXPECT_EQ(poller_.Settings().FeedUrl(), QStringLiteral("https://127.0.0.1:%1/getserverstatus").arg(server.Port()));
    if (c.read) {
      EXPECT_TRUE(r->error.isEmpty()) << r->error.toStdString();
      EXPECT_EQ(r->outcome.trayState, 3);
    } else {
      EXPECT_FALSE(r->error.isEmpty()) << "never accepted silently";
      // A refused certificate ends like any other failed poll, in the state for no contact.
      EXPECT_EQ(r->outcome.trayState, 0);
      EXPECT_TRUE(r->error.contains(QLatin1String(c.errorPart))) << r->error.toStdString();
    }
  }
}

TEST(ClientSettings, PinnedFingerprintsAreReadInAnyUsualSpelling) {
  TClientSettings s;
  // 64 hex digits, the length of a SHA-256 value of 32 bytes.
  const QString hex = QStringLiteral("AB").repeated(32);
  // Separators and letter case do not matter, but the digits must number exactly 64. The spaced
  // row repeats four digits 16 times and passes. The row of 62 digits is too short, and the one
  // ending in XY has the right length but is not all hex; both give an empty result, not a
  // shortened pin.
  struct Case {
    QString typed;
    QString read;
  } cases[] = {
      {hex, hex},
      {hex.toLower(), hex},
      {QStringLiteral("AB:").repeated(31) + QStringLiteral("AB"), hex},
      {QStringLiteral(" ab ab ").repeated(16), hex},
      {hex.left(62), QString()},
      {hex.left(62) + QStringLiteral("XY"), QString()},
      {QString(), QString()},
  };
  for (const Case& c : cases) {
    s.PinnedFingerprint = c.typed;
    EXPECT_EQ(s.PinnedSha256(), c.read) << c.typed.toStdString();
  }
}

}  // namespace
}  // namespace orl::client
