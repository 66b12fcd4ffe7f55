#pragma once

#include <string>
#include <vector>

#include "service/charts/ChartSeries.h"

typedef struct _cairo cairo_t;

// Drawing of the four charts with cairo onto a surface of width × height pixels that the caller has
// made white: a bold title, anti-aliased series, axes with round ticks and labels that never overlap,
// legends laid out to fit, texts in DejaVu Sans. The state colours are those of the web interface:
// available green, pending amber, unavailable red, not monitoring grey. Each call draws one chart on
// its own cairo context; any thread.
namespace orl {

struct ChartRgb {
  double r = 0, g = 0, b = 0;
};
// Colour of a chart state (0..3); grey for any other code.
ChartRgb StateColour(int status);

// Recent test detail: an area series of the measured values; no legend.
void PaintDetailChart(cairo_t* cr, int width, int height, const std::string& title, const DetailSeries& series,
                      const std::string& leftAxisTitle);
// Daily availability: one bar per day stacked to 100 %, legend at the bottom, left axis 0–100.
void PaintDailyChart(cairo_t* cr, int width, int height, const std::string& title, const std::vector<DayBar>& bars);
// Test continuity: a band whose stretch up to each point shows that point's state.
void PaintContinuityChart(cairo_t* cr, int width, int height, const std::string& title,
                          const std::vector<BandPoint>& points);
// Availability percentages: a pie of the slices, legend at the bottom with the slice texts.
void PaintPieChart(cairo_t* cr, int width, int height, const std::string& title, const std::vector<PieSlice>& slices);

}  // namespace orl
