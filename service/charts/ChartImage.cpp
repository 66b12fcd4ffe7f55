/*
 * Turns a chart request for one test into a JPEG file in the page folder. MakeChartImage checks
 * its arguments and fills a ChartRequest; RenderChartJpeg prepares a white cairo image, has Draw
 * read the rows and paint the chart of that kind, and encodes the pixels, which are then written
 * under a name from ChartFileName. Exceptions from reading or painting end in a plainer image, not
 * in an error for the caller. Only the random number generator keeps its state between calls.
 */
#include "service/charts/ChartImage.h"

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <random>

#include "common/Clock.h"
#include "service/charts/ChartPainter.h"
#include "service/charts/ChartQueries.h"
#include "service/charts/JpegFile.h"
#include "service/core/TServerConnection.h"

namespace orl {
namespace {

// Has to run before the number is cast to ChartKind; a further kind needs a wider range here.
bool KnownKind(int kind) { return kind >= 1 && kind <= 4; }

int RandomPart() {
  // One generator for the process: a thread_local one would put its 5 KB into the static TLS block
  // that every thread of the service zeroes and keeps.
  static std::mutex mu;
  static std::mt19937 generator(std::random_device{}());
  // Each draw changes the generator's state, so threads must take turns.
  std::lock_guard g(mu);
  return std::uniform_int_distribution<int>(0, 999)(generator);
}

// Lets unique_ptr release the surface through cairo's own function on every way out, the early
// return included.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

void Draw(cairo_t* cr, ChartSize size, TDBServer& engine, const TestFields& test, int currentStatus,
          const ChartRequest& r) {
  const ChartWindow window = ChartQueryWindow(r.start, r.end);
  const double startPoint = ChartStartPoint(r.start, test.MONITORING_STARTED);
  const char* title = ChartTitle(r.kind);
  switch (r.kind) {
    case ChartKind::kRecentDetail: {
      std::vector<ChartPoint> values;
      // Only this kind catches a failed read itself, so that its axes and titles are still
      // painted.
      try {
        values = ReadChartValues(engine, test.GUID, window);
      } catch (const std::exception&) {
        values.clear();  // drawn as without values
      }
      PaintDetailChart(cr, size.width, size.height, title, BuildDetailSeries(std::move(values), r.now),
                       DetailAxisTitle(test.COMM_TYPE, test.PERF_OBJECT, test.PERF_COUNTER));
      return;
    }
    case ChartKind::kDailyAvailability:
      // The rows are read while the arguments are evaluated, before any painting. A failed read
      // therefore leaves the image white, here and in the two kinds below.
      PaintDailyChart(cr, size.width, size.height, title,
                      BuildDailyBars(ReadChartEvents(engine, test.GUID, window), startPoint, r.now));
      return;
    case ChartKind::kContinuity:
      PaintContinuityChart(cr, size.width, size.height, title,
                           BuildContinuityBand(ReadChartEvents(engine, test.GUID, window), startPoint, r.now,
                                               r.monitoringOn, test.ACTIVE, currentStatus));
      return;
    case ChartKind::kAvailabilityPie:
      PaintPieChart(cr, size.width, size.height, title,
                    BuildAvailabilityPie(ReadChartEvents(engine, test.GUID, window), startPoint, r.now));
      return;
  }
}

}  // namespace

ChartSize ChartImageSize(ChartKind kind, bool large) {
  if (large) return {800, 600};
  if (kind == ChartKind::kDailyAvailability) return {300, 300};
  return {300, 200};
}

const char* ChartBaseName(ChartKind kind) {
  switch (kind) {
    case ChartKind::kRecentDetail: return "detailchart";
    case ChartKind::kDailyAvailability: return "dailyavailability";
    case ChartKind::kContinuity: return "continuity";
    case ChartKind::kAvailabilityPie: return "availabilitypie";
  }
  return "";
}

const char* ChartTitle(ChartKind kind) {
  switch (kind) {
    case ChartKind::kRecentDetail: return "Recent Test Detail";
    case ChartKind::kDailyAvailability: return "Daily Availability";
    case ChartKind::kContinuity: return "Test Continuity";
    case ChartKind::kAvailabilityPie: return "Availability Percentages";
  }
  return "";
}

// A small continuity chart for the session "{ab-1}" with the number 7 becomes
// "continuity-ab-17.jpg": the braces are dropped and nothing separates the identifier from the
// number.
std::string ChartFileName(ChartKind kind, bool large, const std::string& sessionId, int random) {
  std::string name = ChartBaseName(kind);
  name += large ? "-big" : "-";
  for (char c : sessionId) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
    if (safe) name += c;
  }
  name += std::to_string(random);
  name += ".jpg";
  return name;
}

std::vector<std::uint8_t> RenderChartJpeg(TDBServer& engine, const TestFields& test, int currentStatus,
                                          const ChartRequest& request) {
  const ChartSize size = ChartImageSize(request.kind, request.large);
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height));
  // Without a usable surface the result is empty; MakeChartImage then writes no file but still
  // returns a path.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
  {
    // The context lives only in this block, so it is released before the pixels are read.
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    // A new cairo image starts out black, so the white ground has to be painted first.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    try {
      Draw(cr.get(), size, engine, test, currentStatus, request);
    } catch (const std::exception&) {
      // A chart that cannot be read or drawn: kinds 2 to 4 stay white, whatever was drawn stays.
    }
  }
  // cairo requires this before its pixel memory is read directly.
  cairo_surface_flush(surface.get());
  std::vector<std::uint8_t> jpeg;
  // Rows may be padded, so the encoder gets the stride and must not derive it from the width.
  EncodeJpeg(cairo_image_surface_get_data(surface.get()), size.width, size.height,
             cairo_image_surface_get_stride(surface.get()), jpeg);
  return jpeg;
}

std::string MakeChartImage(int kind, TServerConnection* record, double start, double end, bool large,
                           bool monitoringOn, const std::string& sessionId, const ChartPlace& place) {
  if (!KnownKind(kind) || !record) return {};
  ChartRequest request;
  request.kind = static_cast<ChartKind>(kind);
  request.start = start;
  request.end = end;
  // Without a clock the end of the window serves as the current time.
  request.now = place.clock ? place.clock->Now() : end;
  request.large = large;
  request.monitoringOn = monitoringOn;
  const std::vector<std::uint8_t> jpeg =
      RenderChartJpeg(record->Engine(), record->Get(), record->GetConnectionStatus(), request);

  const std::string name = ChartFileName(request.kind, large, sessionId, RandomPart());
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(place.pageFolder) / kChartImageFolder;
  // With an error code this call does not throw when the folder cannot be created; the write below
  // then fails and is ignored as well.
  std::filesystem::create_directories(folder, error);
  if (!jpeg.empty()) WriteFileBytes((folder / name).string(), jpeg);  // a failed write is ignored
  return std::string("\\") + kChartImageFolder + "\\" + name;
}

}  // namespace orl
