#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/charts/ChartSeries.h"
#include "service/core/TestFields.h"

// Chart images of a test for the pages: each call reads the test's rows of the window, draws the
// chart, writes it as a new JPEG file into "userimages" of the page folder and returns the path the
// page puts into an image element. Nothing is kept between calls; the sweeper deletes old files.
namespace orl {

class Clock;
class TDBServer;
class TServerConnection;

// Folder of the chart images inside the page folder (the sweeper cleans the same one).
inline constexpr const char* kChartImageFolder = "userimages";

// Size of a chart in pixels: 800 × 600 large; small 300 × 300 for the daily availability chart and
// 300 × 200 for the others.
struct ChartSize {
  int width = 0, height = 0;
};
ChartSize ChartImageSize(ChartKind kind, bool large);

// Base name of a kind's image files ("detailchart", "dailyavailability", "continuity",
// "availabilitypie") and its title ("Recent Test Detail", ...); empty for an unknown kind.
const char* ChartBaseName(ChartKind kind);
const char* ChartTitle(ChartKind kind);

// File name of a chart image: base name, "-big" (large) or "-", the session identifier, the random
// number (0..999, decimal), ".jpg". Characters of the identifier other than letters, digits, "-" and
// "_" are left out, so the name always stays inside the image folder.
std::string ChartFileName(ChartKind kind, bool large, const std::string& sessionId, int random);

// What one chart shows.
struct ChartRequest {
  ChartKind kind = ChartKind::kRecentDetail;
  double start = 0, end = 0;  // the window: rows after start up to the midnight that ends end's day
  double now = 0;             // the current time, where the availability walks end
  bool large = true;
  bool monitoringOn = true;   // the ServiceStatus setting (only the continuity band uses it)
};

// Draws the chart of a test (fields as copied from its record, currentStatus its
// GetConnectionStatus) and returns it JPEG-encoded. Reading or drawing errors are swallowed: the
// detail chart then draws as without values, the other kinds leave the image white. Returns empty
// bytes only when the encoder fails.
std::vector<std::uint8_t> RenderChartJpeg(TDBServer& engine, const TestFields& test, int currentStatus,
                                          const ChartRequest& request);

// Where images go and what time it is.
struct ChartPlace {
  std::string pageFolder;        // the template folder; images go into its "userimages"
  const Clock* clock = nullptr;  // now
};

// Renders the chart of kind (1..4) for the test record over start..end, large or small, and writes it
// as "userimages/<ChartFileName>" in the page folder (the folder is created when missing). Returns
// "\userimages\" + file name (browsers read the backslashes as slashes, so the page fetches it through
// the plain file route); an empty path, with no file written, when record is null or kind is not 1..4.
// A file that cannot be written is ignored (the path is still returned). Any thread; each call has
// its own connection and drawing objects.
std::string MakeChartImage(int kind, TServerConnection* record, double start, double end, bool large,
                           bool monitoringOn, const std::string& sessionId, const ChartPlace& place);

}  // namespace orl
