#include "service/web/DetailReportPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Guid.h"
#include "common/TDBClient.h"
#include "service/core/TServerConnection.h"
#include "service/engine/TestList.h"
#include "service/web/CsvText.h"
#include "service/web/PageContext.h"
#include "service/web/ReportPeriod.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::HttpReply;
using testing::TestSpec;
using testing::WebTestKernel;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Lines(const std::string& csv) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = csv.find("\r\n", from)) != std::string::npos; from = end + 2)
    lines.push_back(csv.substr(from, end - from));
  EXPECT_EQ(from, csv.size()) << "every line ends with CR LF";
  return lines;
}

// A test with one value (its age) and one event at each age in days before now; the usual span is the
// last RawPeriod = 3 days.
class DetailReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guid_ = web_.AddTest(TestSpec{.name = "web <server>"});
    record_ = web_.Kernel().Tests().FindLast(guid_);
    now_ = web_.Clock().Now();
    for (const double age : {0.5, 2.5, 5.0, 20.0, 100.0}) {
      record_->AddDataValue(now_ - age, age);
      record_->AddStatusEvent(2, 0, now_ - age, "down " + std::to_string(static_cast<int>(age * 10)));
    }
  }
  std::string Uri(const std::string& query) const { return "/detailreport?selecteditem=" + guid_ + query; }

  WebTestKernel web_;
  std::string guid_;
  std::shared_ptr<TServerConnection> record_;
  double now_ = 0;
};

TEST_F(DetailReportTest, ThePageAndTheCsvListTheRowsOfThePeriod) {
  struct Case {
    const char* query;
    std::vector<std::string> values;  // the values (= ages) listed
  };
  const Case cases[] = {
      {"", {"0.5", "2.5"}},  // the last RawPeriod (3) days
      {"&period=day", {"0.5"}},
      {"&period=WEEK", {"0.5", "2.5", "5"}},
      {"&period=month", {"0.5", "2.5", "5", "20"}},
      {"&period=all", {"0.5", "2.5", "5", "20", "100"}},
      {"&period=year", {"0.5", "2.5"}},  // unknown: the usual span
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const HttpReply page = web_.Get(Uri(c.query));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Content-Type"), "text/HTML");
    EXPECT_EQ(page.Header("Set-Cookie"), "") << "no session for a report";
    EXPECT_TRUE(Has(page.body, "<h1>web &lt;server&gt;</h1>")) << "the name as text";
    for (const double age : {0.5, 2.5, 5.0, 20.0, 100.0}) {
      const std::string value = CsvNumberCell(age);
      const bool listed = std::find(c.values.begin(), c.values.end(), value) != c.values.end();
      EXPECT_EQ(Has(page.body, "<td>" + FormatDateTime(now_ - age) + "</td><td>" + value + "</td>"), listed) << value;
      EXPECT_EQ(Has(page.body, "down " + std::to_string(static_cast<int>(age * 10)) + "</td>"), listed) << value;
    }

    const HttpReply csv = web_.Get(Uri(std::string(c.query) + "&format=csv"));
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.Header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(csv.Header("Content-Disposition"), "attachment; filename=\"detailreport.csv\"");
    const std::vector<std::string> lines = Lines(csv.body);
    ASSERT_EQ(lines.size(), 1 + 2 * c.values.size());
    EXPECT_EQ(lines[0], "Record,Time,State,Previous State,Value,Detail");
    // Events, then values, each oldest first.
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      const std::string value = c.values[c.values.size() - 1 - i];
      const double age = std::stod(value);
      EXPECT_EQ(lines[1 + i], "event," + FormatDateTime(now_ - age) + ",Unavailable,Available,,down " +
                                  std::to_string(static_cast<int>(age * 10)));
      EXPECT_EQ(lines[1 + c.values.size() + i], "value," + FormatDateTime(now_ - age) + ",,," + value + ",");
    }
  }
}

TEST_F(DetailReportTest, ThePageLinksItsPeriodsAndTheCsvOfTheSamePeriod) {
  const HttpReply page = web_.Get(Uri("&period=week"));
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(Has(page.body, "<b>Last week</b>"));
  EXPECT_TRUE(Has(page.body, "<a href=\"detailreport?selecteditem=" + guid_ + "&amp;period=day\">Last day</a>"));
  EXPECT_TRUE(Has(page.body, "<a href=\"detailreport?selecteditem=" + guid_ + "\">Last 3 days (default)</a>"));
  EXPECT_TRUE(Has(page.body, "href=\"detailreport?selecteditem=" + guid_ + "&amp;period=week&amp;format=csv\""));
  EXPECT_TRUE(Has(web_.Get(Uri("")).body, "href=\"detailreport?selecteditem=" + guid_ + "&amp;format=csv\""));
}

TEST_F(DetailReportTest, CsvCellsAreQuotedAndNeverFormulas) {
  const double t = now_ - 0.25;
  record_->AddStatusEvent(0, 2, t, "=HYPERLINK(\"http://127.0.0.1/\",\"x\")");
  record_->AddStatusEvent(2, 0, t + 0.01, "-1+2, then\na second line");
  record_->AddStatusEvent(0, 2, t + 0.02, "@SUM(A1)");
  record_->AddStatusEvent(2, 0, t + 0.03, "+cmd");
  record_->AddDataValue(t, -2.5);
  const std::vector<std::string> lines = Lines(web_.Get(Uri("&period=day&format=csv")).body);
  const std::string time = FormatDateTime(t);
  const std::vector<std::string> expected = {
      "Record,Time,State,Previous State,Value,Detail",
      "event," + FormatDateTime(now_ - 0.5) + ",Unavailable,Available,,down 5",
      "event," + time + ",Available,Unavailable,,\"'=HYPERLINK(\"\"http://127.0.0.1/\"\",\"\"x\"\")\"",
      "event," + FormatDateTime(t + 0.01) + ",Unavailable,Available,,\"'-1+2, then\na second line\"",
      "event," + FormatDateTime(t + 0.02) + ",Available,Unavailable,,'@SUM(A1)",
      "event," + FormatDateTime(t + 0.03) + ",Unavailable,Available,,'+cmd",
      "value," + FormatDateTime(now_ - 0.5) + ",,,0.5,",
      "value," + time + ",,,-2.5,",  // a number stays a number
  };
  EXPECT_EQ(lines, expected);
}

TEST(CsvText, Cells) {
  const std::pair<const char*, const char*> texts[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=1+2", "'=1+2"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@x", "'@x"},
      {"\tx", "'\tx"},
      {"=a,\"b\"", "\"'=a,\"\"b\"\"\""},
      {"a=b", "a=b"},
  };
  for (const auto& [text, cell] : texts) EXPECT_EQ(CsvTextCell(text), cell) << text;
  EXPECT_EQ(CsvNumberCell(12.5), "12.5");
  EXPECT_EQ(CsvNumberCell(-3), "-3");
  EXPECT_EQ(CsvNumberCell(0.1), "0.1");
  EXPECT_EQ(CsvNumberCell(1e300), "1e+300");
  EXPECT_EQ(CsvNumberCell(std::numeric_limits<double>::quiet_NaN()), "");
  EXPECT_EQ(CsvNumberCell(-std::numeric_limits<double>::infinity()), "");
}

TEST(ReportPeriod, ParsingAndStart) {
  const std::pair<const char*, ReportPeriod> values[] = {
      {"day", ReportPeriod::kDay},   {"Week", ReportPeriod::kWeek},    {"MONTH", ReportPeriod::kMonth},
      {"all", ReportPeriod::kAll},   {"", ReportPeriod::kDefault},     {"year", ReportPeriod::kDefault},
      {"days", ReportPeriod::kDefault}, {"da", ReportPeriod::kDefault}, {"all ", ReportPeriod::kDefault},
  };
  for (const auto& [value, period] : values) EXPECT_EQ(ParseReportPeriod(value), period) << value;
  for (const ReportPeriod p : {ReportPeriod::kDay, ReportPeriod::kWeek, ReportPeriod::kMonth, ReportPeriod::kAll})
    EXPECT_EQ(ParseReportPeriod(ReportPeriodValue(p)), p);
  EXPECT_STREQ(ReportPeriodValue(ReportPeriod::kDefault), "");

  const double now = 46000.5;
  EXPECT_EQ(ReportPeriodStart(ReportPeriod::kDay, now, 3), now - 1);
  EXPECT_EQ(ReportPeriodStart(ReportPeriod::kWeek, now, 3), now - 7);
  EXPECT_EQ(ReportPeriodStart(ReportPeriod::kMonth, now, 3), now - 30);
  EXPECT_EQ(ReportPeriodStart(ReportPeriod::kAll, now, 3), 0);
  EXPECT_EQ(ReportPeriodStart(ReportPeriod::kDefault, now, 3), now - 3);
}

TEST(DetailReport, AnUnknownTestOrAFolderIsNotFound) {
  WebTestKernel web;
  const std::string folder = web.AddTest(TestSpec{.name = "rack", .commType = -1});
  for (const std::string& guid : {NewGuid(), std::string(), folder, std::string("%3Cscript%3E")}) {
    for (const char* format : {"", "&format=csv"}) {
      SCOPED_TRACE(guid + format);
      const HttpReply reply = web.Get("/detailreport?selecteditem=" + guid + format);
      EXPECT_EQ(reply.status, 404);
      EXPECT_EQ(reply.Header("Content-Type"), "text/HTML");
      EXPECT_TRUE(Has(reply.body, "<a href=\"main\">Back to the test list</a>"));
      EXPECT_FALSE(Has(reply.body, "<script>"));
      EXPECT_EQ(reply.Header("Set-Cookie"), "");
    }
  }
}

TEST(DetailReport, ALargeTableIsCappedOnThePageButWholeInTheCsv) {
  WebTestKernel web;
  const std::string guid = web.AddTest(TestSpec{});
  const double now = web.Clock().Now();
  const std::size_t rows = kReportPageRows + 5;
  {
    TDBClient db;
    db.Connect(web.Context().Database());
    db.StartTransaction();
    auto st = db.Prepare("INSERT INTO TEST_DATA (GUID, VALUE, DATA_TIMESTAMP) VALUES (:GUID, :VALUE, :TS)");
    for (std::size_t i = 0; i < rows; ++i) {
      st.Bind("GUID", guid).Bind("VALUE", static_cast<double>(i)).Bind("TS", now - 0.9 + i * 1e-4);
      st.Execute();
      st.Reset();
    }
    db.Commit();
  }
  const HttpReply page = web.Get("/detailreport?selecteditem=" + guid + "&period=day");
  ASSERT_EQ(page.status, 200);
  std::size_t shown = 0;
  for (std::size_t at = 0; (at = page.body.find("<tr><td>", at)) != std::string::npos; ++at) ++shown;
  EXPECT_EQ(shown, kReportPageRows);
  EXPECT_TRUE(Has(page.body, "Showing the newest 1000 values of this period; the CSV download holds all of them."));
  EXPECT_TRUE(Has(page.body, "<td>" + std::to_string(rows - 1) + "</td>")) << "the newest first";
  EXPECT_FALSE(Has(page.body, "<td>4</td>")) << "the oldest left out";
  EXPECT_TRUE(Has(page.body, "No events in this period."));

  const std::vector<std::string> lines = Lines(web.Get("/detailreport?selecteditem=" + guid + "&period=day&format=csv").body);
  ASSERT_EQ(lines.size(), rows + 1);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), ",0,");
  EXPECT_EQ(lines.back().substr(lines.back().size() - 6), ",1004,");
}

}  // namespace
}  // namespace orl
