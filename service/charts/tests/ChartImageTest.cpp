/*
 * Checks chart images end to end: rows are stored through a real engine in a temporary folder, a
 * chart is made, and the JPEG file is decoded again to look at its size and its dark pixels.
 * ChartFixture supplies the engine, one test record and a fake clock; Make draws through them, and
 * FileOf maps the returned path to the file on disk. Pictures are not compared pixel by pixel, so
 * the drawing may change as long as size and amount of ink still fit. Other tests cover file
 * names, the bounds of the query window and failed runs.
 */
#include "service/charts/ChartImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include <jpeglib.h>

#include "common/DateTime.h"
#include "common/Guid.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "service/charts/ChartQueries.h"
#include "service/core/TServerConnection.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::TempProgramFolder;

// Date-times count days, so an hour is a 24th.
constexpr double kHour = 1.0 / 24;

struct DecodedJpeg {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // How many pixels are clearly not white (in rows from firstRow on).
  std::size_t InkPixels(int firstRow = 0) const {
    // Rows are packed at three bytes per pixel, so firstRow 570 of an 800 pixel wide image starts
    // at byte 1368000. The limit of 200 leaves room for the slight tints JPEG compression puts
    // into white areas.
    std::size_t n = 0;
    for (std::size_t i = static_cast<std::size_t>(firstRow) * width * 3; i + 2 < rgb.size(); i += 3)
      if (rgb[i] < 200 || rgb[i + 1] < 200 || rgb[i + 2] < 200) ++n;
    return n;
  }
};

// Decodes a JPEG file with libjpeg; width 0 when it is no JPEG.
DecodedJpeg Decode(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DecodedJpeg out;
  // Every JPEG starts with the bytes FF D8. Testing them first matters because the standard error
  // handler used below ends the process on a fatal error, which would take the whole test run with
  // it.
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return out;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), bytes.size());
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return out;
  }
  // Has to come between reading the header, which sets a default colour space, and starting the
  // decompression, which uses it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

// A program folder with the table files, an engine, and one test with a day of values and events.
class ChartFixture : public ::testing::Test {
 protected:
  // The record is built on the engine, so the engine is created and started first. The GUID is
  // kept apart because the tests also write and read rows by it directly.
  void SetUp() override {
    engine_ = std::make_unique<TDBServer>(folder_.DatabaseFolder(), clock_);
    engine_->Start();
    record_ = std::make_shared<TServerConnection>(*engine_);
    record_->Update([](TestFields& t) {
      t.GUID = NewGuid();
      t.COMM_TYPE = 8;
      t.ACTIVE = true;
      t.STATUS = 0;
    });
    guid_ = record_->GUID();
  }
  // Reverses SetUp: the record goes before the engine it was built on is shut down.
  void TearDown() override {
    record_.reset();
    engine_->Shutdown();
  }
  double Now() const { return clock_.Now(); }
  // A day of values every five minutes (one transaction) and an hour of unavailability.
  void AddDay() {
    TDBClient db;
    db.Connect(*engine_);
    db.StartTransaction();
    auto st = db.Prepare("INSERT INTO TEST_DATA (GUID, VALUE, DATA_TIMESTAMP) VALUES (:GUID, :VALUE, :TS)");
    // Makes 288 rows. The first lies five minutes after Now() - 1 and the last at Now(), so a
    // window that excludes its start still holds them all. The values run from 20 to 56 and then
    // start over, which gives the detail chart a real range.
    for (int i = 0; i < 24 * 12; ++i) {
      st.Bind("GUID", guid_).Bind("VALUE", 20.0 + (i % 37)).Bind("TS", Now() - 1 + (i + 1) / 288.0);
      st.Execute();
      st.Reset();
    }
    db.Commit();
    // The first number is the new state, the second the one before. Down at 20 hours ago and up at
    // 19 hours ago leave one hour in state 2, about 4.17% of a day.
    record_->AddStatusEvent(2, 0, Now() - 20 * kHour, "down");
    record_->AddStatusEvent(0, 2, Now() - 19 * kHour, "up");
  }
  std::string Make(int kind, bool large, const std::string& session = "0123456789abcdef0123456789abcdef") {
    return MakeChartImage(kind, record_.get(), Now() - 1, Now(), large, true, session,
                          ChartPlace{folder_.TemplateFolder(), &clock_});
  }
  // The file of a returned path "\userimages\name".
  std::string FileOf(const std::string& path) const {
    std::string relative = path;
    for (char& c : relative)
      if (c == '\\') c = '/';
    return folder_.TemplateFolder() + relative.substr(1);
  }
  std::size_t ImageCount() const {
    const fs::path dir = fs::path(folder_.TemplateFolder()) / "userimages";
    // A directory_iterator on a missing folder would throw, so a folder not yet created counts as
    // zero images.
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  // Members are destroyed in reverse order, so the folder and the clock outlive the engine and the
  // record that use them.
  TempProgramFolder folder_;
  FakeClock clock_;
  std::unique_ptr<TDBServer> engine_;
  std::shared_ptr<TServerConnection> record_;
  std::string guid_;
};

// Pins the name as base name, "-" or "-big", session and number, with nothing between the last
// three: a large chart for "abc" with 0 ends in "-bigabc0.jpg". The number is not padded.
TEST(ChartFiles, NamesAndSizes) {
  const std::string session = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(ChartFileName(ChartKind::kRecentDetail, true, session, 7),
            "detailchart-big0123456789abcdef0123456789abcdef7.jpg");
  EXPECT_EQ(ChartFileName(ChartKind::kDailyAvailability, false, "abc", 999), "dailyavailability-abc999.jpg");
  EXPECT_EQ(ChartFileName(ChartKind::kContinuity, true, "abc", 0), "continuity-bigabc0.jpg");
  EXPECT_EQ(ChartFileName(ChartKind::kAvailabilityPie, false, "abc", 42), "availabilitypie-abc42.jpg");
  EXPECT_NE(ChartFileName(ChartKind::kRecentDetail, true, "aaaa", 5),
            ChartFileName(ChartKind::kRecentDetail, true, "bbbb", 5));
  // An identifier can never lead out of the image folder.
  EXPECT_EQ(ChartFileName(ChartKind::kRecentDetail, false, "../../etc/x", 1), "detailchart-etcx1.jpg");

  // Each entry pairs kind and large flag with the expected width and height. The small daily
  // availability chart is the one exception among the small ones, at 300 by 300.
  const std::pair<std::pair<int, bool>, std::pair<int, int>> sizes[] = {
      {{1, true}, {800, 600}},  {{2, true}, {800, 600}},  {{3, true}, {800, 600}},  {{4, true}, {800, 600}},
      {{1, false}, {300, 200}}, {{2, false}, {300, 300}}, {{3, false}, {300, 200}}, {{4, false}, {300, 200}},
  };
  for (const auto& [in, size] : sizes) {
    const ChartSize s = ChartImageSize(static_cast<ChartKind>(in.first), in.second);
    EXPECT_EQ(s.width, size.first) << in.first << in.second;
    EXPECT_EQ(s.height, size.second) << in.first << in.second;
  }
}

TEST_F(ChartFixture, EveryKindAtBothSizesIsAJpegOfItsSize) {
  AddDay();
  for (int kind = 1; kind <= 4; ++kind) {
    for (bool large : {true, false}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + (large ? " large" : " small"));
      const std::string path = Make(kind, large);
      const std::string prefix = std::string("\\userimages\\") + ChartBaseName(static_cast<ChartKind>(kind)) +
                                 (large ? "-big" : "-") + "0123456789abcdef0123456789abcdef";
      ASSERT_EQ(path.compare(0, prefix.size(), prefix), 0) << path;
      ASSERT_EQ(path.substr(path.size() - 4), ".jpg");
      // What remains between the prefix and ".jpg" is the number. It has to be there, carry no
      // leading zero unless it is 0 itself, and stay at or below 999.
      const std::string number = path.substr(prefix.size(), path.size() - 4 - prefix.size());
      ASSERT_FALSE(number.empty());
      EXPECT_TRUE(number == "0" || number[0] != '0') << number;
      EXPECT_LE(std::stoi(number), 999);
      const DecodedJpeg image = Decode(FileOf(path));
      const ChartSize size = ChartImageSize(static_cast<ChartKind>(kind), large);
      EXPECT_EQ(image.width, size.width);
      EXPECT_EQ(image.height, size.height);
      // More than one pixel in fifty must be dark: over 9600 of the 480000 in a large image, over
      // 1200 in one of 300 by 200.
      EXPECT_GT(image.InkPixels(), image.rgb.size() / 3 / 50) << "a chart was drawn";
    }
  }
}

// Both calls use the same kind, size and times, so the session alone has to keep the names apart,
// whatever number each gets.
TEST_F(ChartFixture, TwoSessionsWriteTwoFiles) {
  const std::string a = Make(4, true, "aaaaaaaa");
  const std::string b = Make(4, true, "bbbbbbbb");
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::exists(FileOf(a)));
  EXPECT_TRUE(fs::exists(FileOf(b)));
  EXPECT_EQ(ImageCount(), 2u);
}

TEST_F(ChartFixture, NoTestOrAnUnknownKindWritesNothing) {
  EXPECT_EQ(MakeChartImage(4, nullptr, Now() - 1, Now(), true, true, "abc",
                           ChartPlace{folder_.TemplateFolder(), &clock_}),
            "");
  // 5 lies just past the last chart kind. The count below also shows that neither call left a file
  // behind.
  EXPECT_EQ(MakeChartImage(5, record_.get(), Now() - 1, Now(), true, true, "abc",
                           ChartPlace{folder_.TemplateFolder(), &clock_}),
            "");
  EXPECT_EQ(ImageCount(), 0u);
}

TEST_F(ChartFixture, UnreadableTablesLeaveAvailabilityChartsBlankAndTheDetailChartEmpty) {
  AddDay();
  engine_->Shutdown();
  // The files are removed while no engine is running, and a new one is then started on the folder
  // without them.
  fs::remove(folder_.DatabaseFolder() + "TEST_EVENT.FF2");
  fs::remove(folder_.DatabaseFolder() + "TEST_DATA.FF2");
  engine_ = std::make_unique<TDBServer>(folder_.DatabaseFolder(), clock_);
  engine_->Start();
  auto record = std::make_shared<TServerConnection>(*engine_);
  record->Update([&](TestFields& t) { t = record_->Get(); });
  record_ = record;
  for (int kind = 2; kind <= 4; ++kind) {
    const DecodedJpeg image = Decode(FileOf(Make(kind, false)));
    EXPECT_EQ(image.width, 300) << kind;
    // Zero ink means that not even axes or a legend were drawn, while the width shows that an
    // image of the right size was still written.
    EXPECT_EQ(image.InkPixels(), 0u) << "kind " << kind << " stays white";
  }
  const DecodedJpeg detail = Decode(FileOf(Make(1, false)));
  EXPECT_GT(detail.InkPixels(), 500u) << "the detail chart draws as without values";
}

TEST_F(ChartFixture, ACounterNameThatIsNoUtf8StillLetsTheWholeChartBeDrawn) {
  record_->Update([](TestFields& t) {
    t.COMM_TYPE = 7;
    // The byte fc, and the pair ff fe below, are not valid UTF-8, so text drawing that expects
    // UTF-8 can fail on them.
    t.PERF_OBJECT = "Speicher\xfc";
    t.PERF_COUNTER = "\xff\xfe";
  });
  const DecodedJpeg image = Decode(FileOf(Make(1, true)));
  ASSERT_EQ(image.height, 600);
  // Looks at the last 30 of the 600 rows. Ink there shows that drawing went on after the broken
  // text instead of stopping at it.
  EXPECT_GT(image.InkPixels(570), 50u) << "the bottom axis title after the left one is drawn";
}

TEST_F(ChartFixture, AnImageThatCannotBeWrittenStillGivesItsPath) {
  // A plain file takes the folder's name, so the folder cannot be created and no image can be
  // stored in it.
  folder_.WriteFile("vtpages/userimages", "a file where the folder belongs");
  const std::string path = Make(2, true);
  EXPECT_EQ(path.rfind("\\userimages\\dailyavailability-big", 0), 0u) << path;
}

TEST_F(ChartFixture, TheQueryWindowExcludesTheStartAndEndsAtTheMidnightAfterTheEndDay) {
  const double start = EncodeDateTime(2026, 12, 13, 10, 0, 0), end = EncodeDateTime(2026, 12, 14, 10, 0, 0);
  const double midnight = EncodeDateTime(2026, 12, 15);
  struct Row {
    double time;
    bool read;
  };
  // The window runs from start to the midnight after the end's day. The step of 1e-6 day is about
  // 0.09 seconds, so the rows sit right on and right beside both bounds: start itself is left out,
  // while midnight itself still counts.
  const Row rows[] = {
      {start - kHour, false}, {start, false},          {start + 1e-6, true},
      {end, true},            {midnight - 1e-6, true}, {midnight, true},
      {midnight + 1e-6, false},
  };
  // Values and events get the same times, so one expected list serves both queries.
  for (const Row& r : rows) {
    record_->AddDataValue(r.time, 1);
    record_->AddStatusEvent(1, 0, r.time, "x");
  }
  std::vector<double> expected;
  for (const Row& r : rows)
    if (r.read) expected.push_back(r.time);
  const ChartWindow window = ChartQueryWindow(start, end);
  std::vector<double> values, events;
  for (const auto& p : ReadChartValues(*engine_, guid_, window)) values.push_back(p.x);
  for (const auto& e : ReadChartEvents(*engine_, guid_, window)) events.push_back(e.time);
  // Compares the doubles exactly and in order, so the times must come back from the tables
  // unchanged and sorted by time, as the rows above are.
  EXPECT_EQ(values, expected);
  EXPECT_EQ(events, expected);
  // A GUID without rows must find nothing, although rows of another test lie inside the same
  // window.
  EXPECT_TRUE(ReadChartValues(*engine_, NewGuid(), window).empty());
}

// Follows a failed run through storage: NaN goes in, the row is kept and reads back as NaN, and
// BuildDetailSeries moves its time into failures. The measured 0 half an hour later must stay
// apart from it, which a failure stored as 0 would make impossible.
TEST_F(ChartFixture, AFailedRunIsStoredWithoutAValueAndReadBackAsAFailure) {
  const double t0 = Now() - 2 * kHour;
  record_->AddDataValue(t0, 12.5);
  record_->AddDataValue(t0 + kHour, std::numeric_limits<double>::quiet_NaN());
  record_->AddDataValue(t0 + 1.5 * kHour, 0);  // a real answer in no measurable time stays a value
  const auto points = ReadChartValues(*engine_, guid_, ChartQueryWindow(Now() - 1, Now()));
  // Three rows, not two: the failed run must not be lost on the way, or the chart could not mark
  // it.
  ASSERT_EQ(points.size(), 3u);
  EXPECT_DOUBLE_EQ(points[0].y, 12.5);
  EXPECT_TRUE(std::isnan(points[1].y)) << "a failure is not a value of " << points[1].y;
  EXPECT_DOUBLE_EQ(points[2].y, 0);
  const DetailSeries series = BuildDetailSeries(points, Now());
  EXPECT_EQ(series.failures, std::vector<double>{t0 + kHour});
  // The failed runs alone still draw (their marks on the axis) without a value of 0.
  record_->AddDataValue(Now() - kHour, std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(Make(static_cast<int>(ChartKind::kRecentDetail), false).empty());
}

}  // namespace
}  // namespace orl
