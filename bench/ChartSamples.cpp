// Draws every chart kind at both sizes from a sample database into a folder, to look at them:
//   ./bench/orl_chart_samples /tmp/charts     (then open /tmp/charts/vtpages/userimages/*.jpg)
// Samples: an HTTP test with 3 days of minute values and status changes, a performance counter test
// with one value, and a test without any rows.
#include <cairo.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <filesystem>
#include <memory>
#include <string>

#include "common/DateTime.h"
#include "common/TDBClient.h"
#include "common/TDBServer.h"
#include "common/TableSchema.h"
#include "service/charts/ChartImage.h"
#include "service/core/TServerConnection.h"
#include "service/engine/TestList.h"

namespace {

class FixedClock final : public orl::Clock {
 public:
  // Every run sees the same moment, so rows placed relative to now and chart windows ending at now
  // cover the same dates each time.
  double Now() const override { return orl::EncodeDateTime(2026, 12, 14, 10, 0, 0); }
};

// Writes a PNG copy of a JPEG file beside it (the decoded pixels, artefacts included).
void WritePngCopy(const std::string& jpegPath) {
  FILE* in = std::fopen(jpegPath.c_str(), "rb");
  // A path without a readable file is passed over silently: no PNG appears and the program goes on
  // to the next chart.
  if (!in) return;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  // The error manager must be in place before jpeg_create_decompress, which can already report
  // through it. The standard one ends the process on a fatal error.
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, in);
  jpeg_read_header(&info, TRUE);
  // Blue, green, red and a filler byte is how CAIRO_FORMAT_RGB24 lies in memory on a little-endian
  // machine, so rows decode straight into the surface. It has to be set after the header is read,
  // which fills in defaults, and before decompression starts.
  info.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&info);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(info.output_width),
                                                        static_cast<int>(info.output_height));
  unsigned char* data = cairo_image_surface_get_data(surface);
  // Cairo chooses the row length in bytes, so row addresses come from the stride and not from
  // width times 4.
  const int stride = cairo_image_surface_get_stride(surface);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = data + static_cast<std::size_t>(info.output_scanline) * stride;
    // Each call advances output_scanline, which both picks the next row and ends the loop.
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(in);
  // The pixels were written directly into memory, so cairo must be told before it reads the
  // surface again.
  cairo_surface_mark_dirty(surface);
  // Cuts the last four characters, so "a.jpg" becomes "a.png"; the path must end in a three-letter
  // extension.
  cairo_surface_write_to_png(surface, (jpegPath.substr(0, jpegPath.size() - 4) + ".png").c_str());
  cairo_surface_destroy(surface);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  // Only the old tables and images are removed, so a second run does not add to the first one's
  // rows; other content of the folder stays.
  fs::remove_all(root / "database");
  fs::remove_all(root / "vtpages" / "userimages");
  fs::create_directories(root / "database");
  fs::create_directories(root / "vtpages");
  orl::CreateInstallationTables((root / "database").string());
  FixedClock clock;
  orl::TDBServer engine((root / "database").string(), clock);
  engine.Start();
  const double now = clock.Now();

  struct Sample {
    const char* guid;
    const char* session;
    int commType;
    int status;
  };
  const Sample samples[] = {
      {"{00000000-0000-0000-0000-000000000001}", "http", 4, 1},
      {"{00000000-0000-0000-0000-000000000002}", "perfonevalue", 7, 0},
      {"{00000000-0000-0000-0000-000000000003}", "empty", 8, 0},
  };
  {
    orl::TDBClient db;
    db.Connect(engine);
    db.StartTransaction();
    auto data = db.Prepare("INSERT INTO TEST_DATA (GUID, VALUE, DATA_TIMESTAMP) VALUES (:GUID, :VALUE, :TS)");
    for (int i = 0; i < 4320; ++i) {
      // A slow wave of 45 ± 12, a repeatable jitter of 0 to 6, and 90 more in the first 40 of
      // every 1,440 minutes. i = 0 gives 45 + 0 + 0 + 90 = 135; i = 40 gives about 45 + 3.2 + 1.4
      // = 49.6. The last value, i = 4319, falls exactly on now.
      const double value = 45 + 12 * std::sin(i / 150.0) + 6 * ((i * 7919) % 101) / 100.0 + (i % 1440 < 40 ? 90 : 0);
      data.Bind("GUID", samples[0].guid).Bind("VALUE", value).Bind("TS", now - 3 + (i + 1) / 1440.0);
      data.Execute();
      data.Reset();
    }
    data.Bind("GUID", samples[1].guid).Bind("VALUE", 1234.5).Bind("TS", now - 0.3);
    data.Execute();
    auto events = db.Prepare(
        "INSERT INTO TEST_EVENT (GUID, STATUS, PREVIOUS_STATUS, LAST_ERROR, EVENT_TIMESTAMP) "
        "VALUES (:GUID, :STATUS, :PREVIOUS, 'x', :TS)");
    // In time order, with each previous equal to the status before it. Status 3 lasts from
    // midnight to midnight, so it fills one whole calendar day, and the last status, 1, agrees
    // with the first sample's record.
    const struct {
      double at;
      int status, previous;
    } changes[] = {{now - 2.6, 1, 0}, {now - 2.55, 2, 1}, {now - 2.4, 0, 2}, {orl::DateOf(now) - 1, 3, 0},
                   {orl::DateOf(now), 0, 3},  {now - 0.2, 1, 0}};
    for (const auto& c : changes) {
      events.Bind("GUID", samples[0].guid).Bind("STATUS", c.status).Bind("PREVIOUS", c.previous).Bind("TS", c.at);
      events.Execute();
      events.Reset();
    }
    // Commits all rows together before the first chart is drawn.
    db.Commit();
  }
  orl::TestList tests;
  for (const Sample& s : samples) {
    auto record = std::make_shared<orl::TServerConnection>(engine);
    record->Update([&](orl::TestFields& t) {
      t.GUID = s.guid;
      t.COMM_TYPE = s.commType;
      t.ACTIVE = true;
      t.STATUS = s.status;
      t.TESTS_SINCE_CHANGE = 1;
      t.PERF_OBJECT = "Memory";
      t.PERF_COUNTER = "Available Bytes";
      // Lies before the start of the 3-day windows, but within the 30-day ones.
      t.MONITORING_STARTED = now - 10;
    });
    tests.Add(record);
  }
  const orl::ChartPlace place{(root / "vtpages").string(), &clock};
  for (const Sample& s : samples)
    for (int kind = 1; kind <= 4; ++kind)
      for (bool large : {true, false}) {
        std::string path = orl::MakeChartImage(kind, tests.FindAll(s.guid).front().get(), now - 3, now, large, true, s.session, place);
        // The returned path may hold backslashes. It is appended to the vtpages folder without a
        // separator, so it has to begin with one.
        for (char& c : path)
          if (c == '\\') c = '/';
        std::printf("%s\n", path.c_str());
        WritePngCopy((root / "vtpages").string() + path);
      }
  // A month: the daily bars and the band over 30 days.
  for (int kind = 2; kind <= 3; ++kind)
    for (bool large : {true, false}) {
      std::string path = orl::MakeChartImage(kind, tests.FindAll(samples[0].guid).front().get(), now - 30, now, large, true, "month", place);
      for (char& c : path)
        if (c == '\\') c = '/';
      WritePngCopy((root / "vtpages").string() + path);
    }
  // The list lets go of its records, which were built on this engine, before the engine shuts
  // down.
  tests.Clear();
  engine.Shutdown();
  return 0;
}
