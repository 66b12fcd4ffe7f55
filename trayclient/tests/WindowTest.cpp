// The options window and tray menu on the offscreen platform: captions, controls written at once, the
// menu's actions and the alerts of a real poll.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "trayclient/ClientAutostartEntry.h"
#include "trayclient/TSoundPlayer.h"
#include "trayclient/TWinMain.h"
#include "trayclient/tests/FeedServer.h"

namespace orl::client {
namespace {

// Takes the place of the browser: remembers the URLs the program asks to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // In the order of opening, so a case can tell the alert's URL from those of later menu entries.
  QStringList urls;
 public slots:
  // Called by its name through Qt's meta-object system, which is why it has to be a slot in a
  // class with Q_OBJECT.
  void Open(const QUrl& url) { urls << url.toString(); }
};

class Window : public ::testing::Test {
 protected:
  // The handler is registered for the whole process and the scheme http alone; it stands in for
  // the browser until TearDown.
  void SetUp() override { QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder_, "Open"); }
  // Must happen before recorder_ is destroyed with the fixture, or a later URL would be sent to a
  // dead object.
  void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

  // Opens the settings anew on each call, so it reports what has been stored and not what a
  // control shows.
  QVariant Stored(const char* name) { return QSettings(path_, QSettings::IniFormat).value(name); }
  template <typename T>
  T* Control(const char* name) {
    // Controls that belong to a setting carry its key as object name; others have names of their
    // own, such as "server" or "startup".
    T* w = window_.findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Waits for the end of the running poll.
  bool WaitPoll() {
    // A false result also tells the caller that the action before it started no poll, so asserting
    // WaitPoll checks both the start and the end.
    if (!window_.Poller().Polling()) return false;
    QEventLoop loop;
    QObject::connect(&window_.Poller(), &TClientPoller::pollFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    // After the 60-second limit the poll still counts as running, which gives false; a poll that
    // ended with an error gives true.
    return !window_.Poller().Polling();
  }

  // The window is declared last because it is built from the store and the sound player; it is
  // therefore destroyed before them.
  UrlRecorder recorder_;
  QTemporaryDir dir_;
  QString path_ = dir_.filePath(QStringLiteral("Orbeline.conf"));
  ClientSettingsStore store_{path_};
  TSoundPlayer sound_{dir_.filePath(QStringLiteral("alert.wav"))};
  // The desktop of these cases has a tray (whatever the offscreen platform says).
  TWinMain window_{store_, ClientAutostartEntry(), QStringLiteral("/opt/x/ORLClient"), sound_, [] { return true; }};
};

TEST_F(Window, CaptionsAndTheMenuInOrder) {
  EXPECT_EQ(window_.windowTitle(), "ORL Client");
  QStringList texts;
  for (const QLabel* l : window_.findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("This utility was built to run in your system tray and notify you when "
                                            "activity is monitored by Orbeline.") +
                             QChar(0x00A0) + QStringLiteral(" Fill in the appropriate settings below:")));
  EXPECT_EQ(Control<QCheckBox>(kClientNotifyBrowser)->text(), "Notify me by opening a browser to the Orbeline server.");
  EXPECT_EQ(Control<QCheckBox>(kClientNotifySound)->text(), "Notify me with a sound.");
  EXPECT_EQ(Control<QCheckBox>("startup")->text(), "Run this client at startup.");
  EXPECT_EQ(Control<QRadioButton>(kRepeatNotifyBad)->text(), "Play the sound periodically.");
  EXPECT_EQ(Control<QRadioButton>("RepeatNotifyBadOnce")->text(), "Play the sound once.");
  EXPECT_TRUE(Control<QLineEdit>("server")->isReadOnly());
  QStringList menu;
  // Separators have no text, so a dash stands for them and the comparison covers grouping as well
  // as order.
  for (const QAction* a : window_.TrayMenu().actions()) menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(menu, QStringList({"Options...", "Open Test List...", "-", "Check Now", "-", "Acknowledge Alarm", "-",
                               "E&xit", "-", "Help"}));
}

TEST_F(Window, EveryChangeIsWrittenAtOnceAndControlsFollowTheirBoxes) {
  // The case starts without a settings file, so the options are loaded before the first control is
  // touched.
  window_.Poller().ReloadSettings();
  Control<QSpinBox>("port")->setValue(2001);
  EXPECT_EQ(Stored(kClientPort).toInt(), 2001);

  auto* medium = Control<QCheckBox>(kClientNotifyMedium);
  auto* mediumRepeat = Control<QRadioButton>(kRepeatNotifyMedium);
  EXPECT_FALSE(mediumRepeat->isEnabled()) << "the radio buttons follow their tab's notify box";
  // click() acts like the user's click and emits the button's signals, which is what the immediate
  // writing depends on.
  medium->click();
  EXPECT_TRUE(Stored(kClientNotifyMedium).toBool());
  EXPECT_TRUE(mediumRepeat->isEnabled());
  mediumRepeat->click();
  EXPECT_TRUE(Stored(kRepeatNotifyMedium).toBool());
  // The two radio buttons of a tab share one stored value: choosing "once" stores false under the
  // repeat key.
  Control<QRadioButton>("RepeatNotifyBadOnce")->click();
  EXPECT_FALSE(Stored(kRepeatNotifyBad).toBool());

  auto* soundBox = Control<QCheckBox>(kClientNotifySound);
  auto* soundFile = Control<QLineEdit>(kClientNotifySoundFile);
  EXPECT_TRUE(soundFile->isEnabled());
  // Typed key by key into the field; the stored path comes out without the blanks at either end.
  QTest::keyClicks(soundFile, " /tmp/bell.wav ");
  EXPECT_EQ(Stored(kClientNotifySoundFile).toString(), "/tmp/bell.wav");
  soundBox->click();
  EXPECT_FALSE(Stored(kClientNotifySound).toBool());
  EXPECT_FALSE(soundFile->isEnabled());
  Control<QCheckBox>(kClientNotifyBrowser)->click();
  EXPECT_FALSE(Stored(kClientNotifyBrowser).toBool());

  // A separate entry object looks at the same desktop file as the window. The second click removes
  // the file again, so nothing is left for other cases.
  const AutostartEntry entry = ClientAutostartEntry();
  Control<QCheckBox>("startup")->click();
  EXPECT_TRUE(entry.IsOn());
  Control<QCheckBox>("startup")->click();
  EXPECT_FALSE(entry.IsOn());
}

TEST_F(Window, SettingsEditedByHandReachTheControlsAtTheNextPoll) {
  // Nothing listens on this port, so the poll fails; the edited settings must reach the controls
  // all the same.
  const int port = testing::ClosedPort();
  {
    QSettings file(path_, QSettings::IniFormat);
    file.setValue(kServerAddress, "127.0.0.1");
    file.setValue(kClientPort, port);
    file.setValue(kClientNotifyBad, false);
  }
  window_.MenuAction("Check Now")->trigger();
  ASSERT_TRUE(WaitPoll());
  EXPECT_EQ(Control<QLineEdit>("server")->text(), "127.0.0.1");
  EXPECT_EQ(Control<QSpinBox>("port")->value(), port);
  EXPECT_FALSE(Control<QCheckBox>(kClientNotifyBad)->isChecked());
  EXPECT_FALSE(Control<QRadioButton>(kRepeatNotifyBad)->isEnabled());
  EXPECT_EQ(Stored(kClientPort).toInt(), port) << "showing the values writes nothing back";
}

TEST_F(Window, AFailureAlertsAndTheAlarmRepeatsUntilAcknowledged) {
  testing::FeedServer server;
  // The case polls four times with two bodies; the later polls are expected to see {A} failing
  // still.
  server.ServeBodies({"{A},0\r\n", "{A},2\r\n"});
  {
    QSettings file(path_, QSettings::IniFormat);
    file.setValue(kServerAddress, "127.0.0.1");
    file.setValue(kClientPort, server.Port());
  }
  std::vector<int> states;
  int sounds = 0;
  // Both counters are connected before StartUp, so the first poll's state is recorded too.
  QObject::connect(&window_, &TWinMain::stateShown, [&](int state, const QString&) { states.push_back(state); });
  QObject::connect(&window_, &TWinMain::soundStarted, [&](const QString&) { ++sounds; });
  // Starts the first poll by itself. Code 0 gives state 1 and no alarm, so there is nothing to
  // acknowledge yet.
  window_.StartUp();
  ASSERT_TRUE(WaitPoll());
  EXPECT_EQ(states.back(), 1);
  EXPECT_FALSE(window_.AcknowledgeAction().isEnabled());

  // The code goes from 0 to 2, a bad transition: state 3, one sound, and the browser opened at the
  // server's start page.
  window_.MenuAction("Check Now")->trigger();
  ASSERT_TRUE(WaitPoll());
  EXPECT_EQ(states.back(), 3);
  EXPECT_EQ(sounds, 1);
  EXPECT_EQ(recorder_.urls, QStringList{QStringLiteral("http://127.0.0.1:%1").arg(server.Port())});
  EXPECT_TRUE(window_.AcknowledgeAction().isEnabled());

  // Closing the options window hides it and polls: the alarm repeats the sound.
  window_.MenuAction("Options...")->trigger();
  EXPECT_TRUE(window_.isVisible());
  window_.CloseButton().click();
  EXPECT_FALSE(window_.isVisible());
  ASSERT_TRUE(WaitPoll());
  EXPECT_EQ(sounds, 2);
  // The repeated alarm plays the sound but does not open the browser a second time.
  EXPECT_EQ(recorder_.urls.size(), 1);

  // Takes effect at once, without waiting for a poll: the action is disabled as soon as the alarm
  // is over.
  window_.AcknowledgeAction().trigger();
  EXPECT_FALSE(window_.AcknowledgeAction().isEnabled());
  window_.MenuAction("Options...")->trigger();
  // The close box must behave like the Close button: it hides the window and starts a poll.
  window_.close();  // the window's close box
  EXPECT_FALSE(window_.isVisible());
  ASSERT_TRUE(WaitPoll());
  EXPECT_EQ(sounds, 2) << "acknowledged: no more sound";
  // One request each for the start, Check Now and the two closings.
  EXPECT_EQ(server.Requests().size(), 4u);

  window_.MenuAction("Help")->trigger();
  window_.MenuAction("Open Test List...")->trigger();
  // Skips the first URL, which the alert opened.
  EXPECT_EQ(recorder_.urls.mid(1), QStringList({QStringLiteral("http://127.0.0.1:%1/help/VTP.htm").arg(server.Port()),
                                                QStringLiteral("http://127.0.0.1:%1").arg(server.Port())}));
}

TEST_F(Window, WithoutATrayTheWindowOpensAndSaysWhyAndAFailedPollIsShown) {
  testing::FeedServer server;
  // The first poll gets an HTTP error and the second a good feed, so one case covers both the
  // failure and its clearing.
  server.Serve({{500, "broken"}, {200, "{A},0\r\n"}});
  {
    QSettings file(path_, QSettings::IniFormat);
    file.setValue(kServerAddress, "127.0.0.1");
    file.setValue(kClientPort, server.Port());
  }
  // A second window on the same store, told that there is no tray; the fixture's own window stays
  // unstarted until the end.
  TWinMain trayless(store_, ClientAutostartEntry(), QStringLiteral("/opt/x/ORLClient"), sound_, [] { return false; });
  trayless.StartUp();
  EXPECT_TRUE(trayless.isVisible()) << "never running unseen";
  EXPECT_TRUE(trayless.TrayNote().contains(QStringLiteral("no system tray"))) << trayless.TrayNote().toStdString();
  QEventLoop loop;
  QObject::connect(&trayless.Poller(), &TClientPoller::pollFinished, &loop, &QEventLoop::quit);
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  // The loop runs only while a poll is under way; without one it would idle until the timer ends
  // it.
  if (trayless.Poller().Polling()) loop.exec();
  EXPECT_TRUE(trayless.PollError().contains(QStringLiteral("server replied"))) << trayless.PollError().toStdString();
  EXPECT_TRUE(trayless.windowTitle().startsWith(QStringLiteral("ORL Client - "))) << "the title carries the state";

  trayless.close();
  // Without a tray icon a hidden window could not be brought back. Closing starts a poll all the
  // same, and that one receives the good feed.
  EXPECT_TRUE(trayless.isVisible() || trayless.isMinimized()) << "closing only minimizes it";
  if (trayless.Poller().Polling()) loop.exec();
  EXPECT_TRUE(trayless.PollError().isEmpty()) << "a poll that succeeds clears the failure";

  // With a tray the window stays closed at the start and says nothing of it.
  window_.StartUp();
  EXPECT_FALSE(window_.isVisible());
  EXPECT_TRUE(window_.TrayNote().isEmpty());
}

TEST(SoundPlayer, AlertWavIsFoundBesideTheProgramOrInTheInstalledShareFolder) {
  QTemporaryDir dir;
  // Rebuilds the layout of an installed program, where the share folder is reached from bin by
  // going up one level.
  QDir(dir.path()).mkpath("usr/bin");
  QDir(dir.path()).mkpath("usr/share/orlclient");
  const QString bin = dir.path() + "/usr/bin";
  EXPECT_EQ(TSoundPlayer::FindAlertWav(bin), bin + "/alert.wav") << "none there: the first place";
  QFile shared(dir.path() + "/usr/share/orlclient/alert.wav");
  // An empty file is enough, since the search goes by whether the file exists.
  ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
  shared.close();
  // The canonical path is compared because the temporary folder may be reached through a symbolic
  // link. It can be computed only once the file exists; for a missing file Qt returns an empty
  // string.
  EXPECT_EQ(TSoundPlayer::FindAlertWav(bin), QFileInfo(shared.fileName()).canonicalFilePath());
  QFile beside(bin + "/alert.wav");
  ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
  beside.close();
  // Both files exist now, and the one beside the program must win.
  EXPECT_EQ(TSoundPlayer::FindAlertWav(bin), QFileInfo(beside.fileName()).canonicalFilePath());
}

}  // namespace
}  // namespace orl::client

#include "WindowTest.moc"
