// The poll over real loopback HTTP: request form, failures, settings read before every poll.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QSettings>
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

struct Result {
  PollOutcome outcome;
  QString error;
  QDateTime attempt;
};

// Polls once and waits for the end of the poll (the event loop runs meanwhile).
std::optional<Result> PollOnce(TClientPoller& poller) {
  std::optional<Result> result;
  QEventLoop loop;
  const auto c = QObject::connect(&poller, &TClientPoller::pollFinished, &loop,
                                  [&](const PollOutcome& o, const QDateTime& at, const QString& e) {
                                    result = Result{o, e, at};
                                    loop.quit();
                                  });
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  if (poller.PollNow()) loop.exec();
  QObject::disconnect(c);
  return result;
}

class Poller : public ::testing::Test {
 protected:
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
  server.ServeBodies({"{A},0\r\n{B},2\r\n"});
  Point(server.Port());
  const auto r = PollOnce(poller_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->error.isEmpty()) << r->error.toStdString();
  EXPECT_EQ(r->outcome.trayState, 3);
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string request = server.Requests()[0];
  EXPECT_EQ(request.rfind("GET /getserverstatus HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
  EXPECT_EQ(poller_.Monitor().Statuses().size(), 2u);
}

TEST_F(Poller, TheServiceUnreachableShowsNoContactAndKeepsTheList) {
  FeedServer server;
  server.ServeBodies({"{A},0\r\n"});
  Point(server.Port());
  ASSERT_TRUE(PollOnce(poller_));
  Point(ClosedPort());
  const QDateTime before = QDateTime::currentDateTime();
  const auto r = PollOnce(poller_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->error.isEmpty());
  EXPECT_EQ(r->outcome.trayState, 0);
  EXPECT_FALSE(r->outcome.playSound);
  EXPECT_GE(r->attempt, before.addSecs(-1));
  EXPECT_TRUE(HintText(r->outcome.trayState, r->attempt).startsWith("Could not contact the server.\nLast attempt: "));
  ASSERT_EQ(poller_.Monitor().Statuses().size(), 1u) << "a failed poll leaves the list as it was";
  // The next good poll compares against the last good one.
  Point(server.Port());
  server.ServeBodies({"{A},2\r\n"});
  const auto back = PollOnce(poller_);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->outcome.bad);
  EXPECT_TRUE(back->outcome.playSound);
}

TEST_F(Poller, HttpErrorsAndCredentialRequestsFailThePoll) {
  FeedServer server;
  Point(server.Port());
  for (const int status : {401, 403, 404, 500, 302}) {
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
  server.Serve({{200, "", true}});
  Point(server.Port());
  const auto r = PollOnce(poller_);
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
  Point(second.Port());
  ASSERT_EQ(PollOnce(poller_)->outcome.trayState, 2);
  EXPECT_EQ(poller_.Settings().ClientPort, second.Port());
  EXPECT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(second.Requests().size(), 1u);
}

TEST_F(Poller, APollAskedForWhileOneRunsIsLeftOut) {
  FeedServer server;
  server.Serve({{200, "", true}});
  Point(server.Port());
  ASSERT_TRUE(poller_.PollNow());
  EXPECT_TRUE(poller_.Polling());
  EXPECT_FALSE(poller_.PollNow());
}

}  // namespace
}  // namespace orl::client
