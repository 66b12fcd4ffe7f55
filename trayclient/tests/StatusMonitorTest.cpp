// The status monitor reads feed after feed: transitions, alarm, sound, browser and tray state.
#include <gtest/gtest.h>

#include <functional>

#include "trayclient/TStatusMonitor.h"
#include "trayclient/TrayStates.h"

namespace orl::client {
namespace {

// One feed and what it must lead to. ack: "Acknowledge Alarm" is chosen before this feed arrives.
struct Step {
  // Raw feed text: one line per test, with its name, a comma and its status code.
  QString body;
  // The highest code in the feed plus one: codes 0 and 2 give 3, and -1 alone gives 0. The fixed
  // answers for no tests and for disabled monitoring give -2 and -1 instead.
  int state;
  // The flags default to false, so a step that lists just a body and a state also asserts that
  // nothing sounds, opens or stays active.
  bool sound = false;
  bool browser = false;
  // The alarm as it stands after this feed, that is, whether the next feed will repeat the sound.
  bool alarm = false;
  bool ack = false;
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
  // The default does nothing but can be called; an empty std::function would throw when the case
  // applies it.
  std::function<void(TClientSettings&)> options = [](TClientSettings&) {};
};

// Shows the sequence's name in GoogleTest's messages in place of the raw parameter.
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

class Sequences : public ::testing::TestWithParam<Sequence> {};

TEST_P(Sequences, EachFeedGivesItsStateAndAlerts) {
  // One monitor lives through all steps of a sequence, because transitions and the alarm depend on
  // the feeds before. Each sequence starts with a new one.
  TStatusMonitor monitor;
  TClientSettings s;
  // The sequence changes the built-in defaults, under which a bad transition sounds, opens the
  // browser and repeats, while medium and good ones stay quiet.
  GetParam().options(s);
  int n = 0;
  for (const Step& step : GetParam().steps) {
    // Names the feed, counted from 1, in the message of a failed check inside the loop.
    SCOPED_TRACE("feed " + std::to_string(++n) + ": " + step.body.toStdString());
    // Comes before the feed is processed, so the acknowledged alarm must already be silent for
    // this very feed.
    if (step.ack) monitor.AcknowledgeAlarm();
    const PollOutcome out = monitor.DoActions(step.body, s);
    EXPECT_EQ(out.trayState, step.state);
    EXPECT_EQ(out.playSound, step.sound);
    EXPECT_EQ(out.openBrowser, step.browser);
    EXPECT_EQ(monitor.AlarmActive(), step.alarm);
  }
}

const QString kCrLf = QStringLiteral("\r\n");

// Steps are filled by position: body, state, sound, browser, alarm, acknowledge. In the repeating
// sequence, code 0 turning to 2 gives state 3 with sound, browser and alarm; the same feed again
// repeats the sound alone; after the acknowledgement it is quiet although the state stays 3. A
// test first seen in a later feed has no earlier code and so makes no transition, which is why
// several sequences open with another test, B, before A appears as failing.
INSTANTIATE_TEST_SUITE_P(
    Feeds, Sequences,
    ::testing::Values(
        // A client started while a test already fails alerts once (the alarm then repeats as set).
        Sequence{"FirstPollWithAFailingTestAlertsOnce",
                 {{"A,0\r\nB,2\r\n", 3, true, true, true}, {"A,0\r\nB,2\r\n", 3, true, false, true}}},
        Sequence{"FirstPollWithEveryTestPassingAlertsNothing", {{"A,0\r\nB,0\r\n", 1}, {"A,0\r\nB,0\r\n", 1}}},
        Sequence{"ATestFailingWhenFirstSeenLaterAlertsNothing",
                 {{"A,0\r\n", 1}, {"A,0\r\nB,2\r\n", 3}}},
        Sequence{"PassToFailWithTheDefaultsRepeatsUntilAcknowledged",
                 {{"A,0\r\n", 1},
                  {"A,2\r\n", 3, true, true, true},
                  {"A,2\r\n", 3, true, false, true},
                  {"A,2\r\n", 3, true, false, true},
                  {"A,2\r\n", 3, false, false, false, true},
                  {"A,2\r\n", 3}}},
        Sequence{"PendingToFailIsBadToo", {{"A,1\r\n", 2}, {"A,2\r\n", 3, true, true, true}}},
        // These start after a first feed, so that the failing test is not the first feed's alert.
        Sequence{"FailToPendingIsMediumAndQuietWithTheDefaults", {{"B,0\r\n", 1}, {"A,2\r\n", 3}, {"A,1\r\n", 2}}},
        Sequence{"AMediumTransitionWithoutRepetitionEndsTheAlarm",
                 {{"A,0\r\n", 1}, {"A,2\r\n", 3, true, true, true}, {"A,1\r\n", 2}, {"A,1\r\n", 2}}},
        Sequence{"FailToSwitchedOffIsNoTransition",
                 {{"B,0\r\n", 1}, {"A,2\r\n", 3}, {"A,-1\r\n", 0}, {"A,2\r\n", 3}}},
        Sequence{"SwitchedOffToFailIsNoTransition", {{"A,0\r\nB,-1\r\n", 1}, {"A,0\r\nB,2\r\n", 3}}},
        Sequence{"AnAlarmOutlivesASwitchOff",
                 {{"A,0\r\n", 1}, {"A,2\r\n", 3, true, true, true}, {"A,-1\r\n", 0, true, false, true}}},
        Sequence{"ATestThatDisappearsIsForgottenAndSeenAnewWhenItReturns",
                 {{"A,0\r\nB,0\r\n", 1}, {"A,0\r\n", 1}, {"A,0\r\nB,2\r\n", 3}}},
        Sequence{"AFailedTestThatDisappearsDoesNotAlertAgain",
                 {{"A,0\r\nB,0\r\n", 1}, {"A,0\r\nB,2\r\n", 3, true, true, true}, {"A,0\r\n", 1, true, false, true}}},
        Sequence{"NoItemsWithCrLfMeansNoTests", {{"no items\r\n", -2}}},
        Sequence{"NoItemsWithoutTheLineBreakIsALineWithCodeMinusOne", {{"no items", 0}}},
        Sequence{"NotMonitoringInLowerCaseWithCrLf", {{"not monitoring\r\n", -1}}},
        Sequence{"NotMonitoringInAnyOtherFormIsALine", {{"Not Monitoring\r\n", 0}, {"not monitoring", 0}}},
        Sequence{"NoItemsAndNotMonitoringLeaveTheListAsItWas",
                 {{"A,0\r\n", 1}, {"no items\r\n", -2}, {"not monitoring\r\n", -1}, {"A,2\r\n", 3, true, true, true}}},
        Sequence{"AllTestsSwitchedOffShowsNoContact", {{"A,-1\r\nB,-1\r\n", 0}}},
        Sequence{"AnEmptyAnswerForgetsEveryTest", {{"A,0\r\n", 1}, {"", 0}, {"A,2\r\n", 3}}},
        Sequence{"LinesEndInLfOrCrOrNothing", {{"A,0\nB,1\rC,0", 2}, {"A,0\nB,1\rC,2", 3, true, true, true}}},
        Sequence{"GoodAlertsWhenAsked",
                 {{"B,0\r\n", 1}, {"A,2\r\n", 3}, {"A,0\r\n", 1, true, true, true}, {"A,0\r\n", 1, true, false, true}},
                 [](TClientSettings& s) {
                   // Good transitions are quiet by default. With this set, the change from 2 to 0
                   // sounds and opens the browser.
                   s.ClientNotifyGood = true;
                   // Keeps the alarm active after the good transition, so the unchanged feed that
                   // follows sounds again without opening the browser. Left unset, the alert would
                   // come once, as in the medium sequence below.
                   s.RepeatNotifyGood = true;
                 }},
        Sequence{"MediumAlertsOnceWhenAsked",
                 {{"A,0\r\n", 1}, {"A,1\r\n", 2, true, true, false}, {"A,1\r\n", 2}},
                 [](TClientSettings& s) { s.ClientNotifyMedium = true; }},
        Sequence{"WithoutSoundTheBrowserStillOpensAndTheAlarmIsKept",
                 {{"A,0\r\n", 1}, {"A,2\r\n", 3, false, true, true}, {"A,2\r\n", 3, false, false, true}},
                 [](TClientSettings& s) { s.ClientNotifySound = false; }},
        Sequence{"WithoutBrowserOnlyTheSound",
                 {{"A,0\r\n", 1}, {"A,2\r\n", 3, true, false, true}},
                 [](TClientSettings& s) { s.ClientNotifyBrowser = false; }},
        Sequence{"SoundOnceDoesNotRepeat",
                 {{"A,0\r\n", 1}, {"A,2\r\n", 3, true, true, false}, {"A,2\r\n", 3}},
                 [](TClientSettings& s) { s.RepeatNotifyBad = false; }},
        Sequence{"AKindThatDoesNotNotifyDoesNotRepeat",
                 {{"A,0\r\n", 1}, {"A,2\r\n", 3}, {"A,2\r\n", 3}},
                 [](TClientSettings& s) { s.ClientNotifyBad = false; }}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

TEST(StatusMonitor, FeedLinesSplitAtTheFirstCommaAndFlipThePollMark) {
  TStatusMonitor monitor;
  // Taken before the feed, since DoActions flips the mark and the old value could not be read
  // afterwards.
  const bool mark = monitor.PollMark();
  // Five lines leave four entries, in order of first appearance: the second line for {A} lands in
  // entry 0. The line without a comma gets an empty name and code -1, and "2,3" after {C} is no
  // integer, so it gives -1 too.
  monitor.DoActions(QStringLiteral("{A},1\r\nno comma\r\n{B},x\r\n{C},2,3\r\n{A},2\r\n"), TClientSettings{});
  EXPECT_NE(monitor.PollMark(), mark);
  const auto& list = monitor.Statuses();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].GUID, "{A}");
  EXPECT_EQ(list[0].Status, 2) << "a second line for the same test updates its entry";
  // The earlier code comes from the first line of the same feed, so a repeated line counts as a
  // step from 1 to 2.
  EXPECT_EQ(list[0].PreviousStatus, 1);
  EXPECT_EQ(list[1].GUID, "");
  EXPECT_EQ(list[1].Status, -1);
  EXPECT_EQ(list[2].Status, -1);
  EXPECT_EQ(list[3].Status, -1) << "the code is everything after the first comma";
  // Entries named by this feed carry the new mark, which sets them apart from any left over from
  // an earlier feed.
  for (const auto& e : list) EXPECT_EQ(e.PollMark, monitor.PollMark());
}

TEST(StatusMonitor, CodesAreDecimalIntegersElseMinusOne) {
  // A sign and leading zeros are accepted, but blanks are not trimmed and no prefix such as 0x is
  // understood. The last number does not fit in an int. The fallback -1 is also the code of a
  // switched-off test, so unreadable text and a real -1 look alike from here on.
  const std::vector<std::pair<QString, int>> cases{{"0", 0},   {"2", 2},   {"-1", -1}, {"+1", 1},
                                                   {"007", 7}, {"", -1},   {"x", -1},  {"1x", -1},
                                                   {" 1", -1}, {"-", -1},  {"0x1", -1}, {"99999999999", -1}};
  for (const auto& [text, code] : cases) EXPECT_EQ(TStatusMonitor::ParseCode(text), code) << text.toStdString();
}

TEST(StatusMonitor, TheLargestCodeGivesAnUnknownStateNotANegativeOne) {
  TStatusMonitor monitor;
  // The state is normally the code plus one, and 2147483647 is the largest int, so a plain
  // addition would overflow. The result must stay above 4, the highest known state, since negative
  // states have meanings of their own.
  const PollOutcome out = monitor.DoActions(QStringLiteral("{A},2147483647\r\n"), TClientSettings{});
  EXPECT_GT(out.trayState, 4) << "an unknown state (shown as no contact), never -1 or -2";
  EXPECT_EQ(HintFirstLine(out.trayState), "Could not contact the server.");
}

TEST(TrayStates, HintsAndImages) {
  // Each row holds a state, its image and the first line of its hint. States 0, -1 and -2 share
  // image 0, so the text alone tells them apart.
  const std::vector<std::tuple<int, int, QString>> cases{
      {0, 0, "Could not contact the server."},
      {1, 1, "All servers OK."},
      {2, 2, "A test has failed, but the maximum number of retries has not been exceeded."},
      {3, 3, "A test has failed."},
      {4, 4, "The monitoring service has been stopped on the remote server."},
      {-1, 0, "Monitoring is currently disabled."},
      {-2, 0, "No servers currently monitored."}};
  const QDateTime at(QDate(2026, 12, 14), QTime(9, 5, 7));
  for (const auto& [state, image, line] : cases) {
    EXPECT_EQ(IconImage(state), image) << state;
    // The expected time is formatted with the system locale, so the check holds whatever language
    // the machine is set to.
    EXPECT_EQ(HintText(state, at), line + "\nLast attempt: " + QLocale::system().toString(at.time(), QLocale::LongFormat));
  }
}

}  // namespace
}  // namespace orl::client
