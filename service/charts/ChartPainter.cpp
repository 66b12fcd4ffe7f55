#include "service/charts/ChartPainter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "service/charts/ChartScale.h"
#include "service/platform/Utf16.h"

namespace orl {
namespace {

constexpr const char* kFontFamily = "DejaVu Sans";
constexpr ChartRgb kText{0x1f / 255.0, 0x2a / 255.0, 0x36 / 255.0};
constexpr ChartRgb kTitleText{0x1f / 255.0, 0x3b / 255.0, 0x5c / 255.0};
constexpr ChartRgb kLabelText{0x3d / 255.0, 0x4a / 255.0, 0x58 / 255.0};
constexpr ChartRgb kAxisLine{0x53 / 255.0, 0x60 / 255.0, 0x6e / 255.0};
constexpr ChartRgb kGridLine{0xe3 / 255.0, 0xe8 / 255.0, 0xee / 255.0};
constexpr ChartRgb kAreaColour{0x1f / 255.0, 0x5a / 255.0, 0x96 / 255.0};
constexpr ChartRgb kWhite{1, 1, 1};
constexpr double kHalfHour = 1.0 / 48.0;

enum class Align { kLeft, kCentre, kRight };

// Sizes of the texts and gaps; the small charts of the main page get smaller ones.
struct Metrics {
  double title, label, axisTitle, legend, margin, gap, tick;
};

Metrics MetricsFor(int width) {
  if (width >= 500) return {16, 11, 12, 11, 12, 6, 5};
  return {11, 8, 8.5, 8, 6, 4, 3};
}

// A text cairo can show: invalid UTF-8 (a counter name of another code page) would put the cairo
// context into an error state and end all drawing after it.
std::string Showable(const std::string& text) { return Utf16ToUtf8(Utf8ToUtf16(text)); }

struct Rect {
  double left = 0, top = 0, right = 0, bottom = 0;
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
};

// A linear mapping of an axis range onto a pixel range.
struct Mapping {
  double v0 = 0, v1 = 1, p0 = 0, p1 = 1;
  double operator()(double v) const { return v1 == v0 ? (p0 + p1) / 2 : p0 + (v - v0) * (p1 - p0) / (v1 - v0); }
};

struct LegendEntry {
  int status = 0;
  std::string text;
};

class Painter {
 public:
  Painter(cairo_t* cr, int width, int height) : cr_(cr), width_(width), height_(height), m_(MetricsFor(width)) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
  }

  const Metrics& M() const { return m_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  cairo_t* Cr() const { return cr_; }

  void Font(double size, bool bold = false) {
    cairo_select_font_face(cr_, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
    size_ = size;
  }
  double LineHeight() const { return std::ceil(size_ * 1.25); }
  double TextWidth(const std::string& text) const {
    cairo_text_extents_t e;
    cairo_text_extents(cr_, text.c_str(), &e);
    return e.x_advance;
  }
  // The text cut to fit maxWidth, ended by "…" when cut.
  std::string Fit(const std::string& text, double maxWidth) const {
    if (TextWidth(text) <= maxWidth) return text;
    std::string cut = text;
    while (!cut.empty()) {
      do cut.pop_back();
      while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80);
      if (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0x80)) cut.pop_back();  // a lead byte
      if (TextWidth(cut + "\u2026") <= maxWidth) return cut + "\u2026";
    }
    return {};
  }
  // Draws text with its baseline at y; returns the left edge used.
  double Text(const std::string& text, double x, double y, Align align, const ChartRgb& colour) {
    const double w = TextWidth(text);
    double left = x;
    if (align == Align::kCentre) left = x - w / 2;
    if (align == Align::kRight) left = x - w;
    Colour(colour);
    cairo_move_to(cr_, left, y);
    cairo_show_text(cr_, text.c_str());
    return left;
  }
  // Baseline that centres digits and capitals vertically on y.
  double CentredBaseline(double y) const { return y + size_ * 0.36; }

  void Colour(const ChartRgb& c, double alpha = 1) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha); }

  // A crisp 1-pixel line between two points on the pixel grid.
  void HairLine(double x0, double y0, double x1, double y1, const ChartRgb& colour) {
    Colour(colour);
    cairo_set_line_width(cr_, 1);
    cairo_move_to(cr_, Snap(x0), Snap(y0));
    cairo_line_to(cr_, Snap(x1), Snap(y1));
    cairo_stroke(cr_);
  }
  static double Snap(double v) { return std::floor(v) + 0.5; }

  // The bold title centred at the top; returns the y under it.
  double Title(const std::string& title) {
    Font(m_.title, true);
    const double baseline = m_.margin + std::ceil(m_.title * 0.95);
    Text(Fit(title, width_ - 2 * m_.margin), width_ / 2.0, baseline, Align::kCentre, kTitleText);
    return baseline + std::ceil(m_.title * 0.3) + m_.gap;
  }

  // Layout of a legend: as many columns as fit the width (balanced, so no row is left nearly
  // empty), each column as wide as its widest entry.
  struct LegendLayout {
    int columns = 1, rows = 0;
    std::vector<double> columnWidths;
    double swatch = 0, height = 0;
  };
  LegendLayout MeasureLegend(const std::vector<LegendEntry>& entries) {
    Font(m_.legend);
    LegendLayout l;
    if (entries.empty()) return l;
    l.swatch = std::round(m_.legend * 0.9);
    const double usable = width_ - 2 * m_.margin;
    std::vector<double> natural;
    for (const auto& e : entries) natural.push_back(l.swatch + m_.gap + TextWidth(e.text) + 3 * m_.gap);
    const int n = static_cast<int>(entries.size());
    for (int columns = n; columns >= 1; --columns) {
      const int rows = (n + columns - 1) / columns;
      const int balanced = (n + rows - 1) / rows;
      if (balanced != columns) continue;
      std::vector<double> widths(static_cast<std::size_t>(columns), 0.0);
      for (int i = 0; i < n; ++i) widths[static_cast<std::size_t>(i % columns)] =
          std::max(widths[static_cast<std::size_t>(i % columns)], natural[static_cast<std::size_t>(i)]);
      double total = 0;
      for (double w : widths) total += w;
      if (total <= usable || columns == 1) {
        l.columns = columns;
        l.rows = rows;
        l.columnWidths = widths;
        if (columns == 1) l.columnWidths[0] = std::min(l.columnWidths[0], usable);
        break;
      }
    }
    l.height = l.rows * LineHeight();
    return l;
  }
  // Draws the legend with its top at y.
  void Legend(const std::vector<LegendEntry>& entries, const LegendLayout& l, double top) {
    Font(m_.legend);
    double total = 0;
    for (double w : l.columnWidths) total += w - 3 * m_.gap;
    total += (l.columns - 1) * 3 * m_.gap;
    const double left = std::max<double>(m_.margin, std::round((width_ - total) / 2));
    const double line = LineHeight();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::size_t col = i % static_cast<std::size_t>(l.columns);
      const int row = static_cast<int>(i) / l.columns;
      double x = left;
      for (std::size_t c = 0; c < col; ++c) x += l.columnWidths[c];
      const double y = top + row * line;
      const double sy = std::round(y + (line - l.swatch) / 2);
      Colour(StateColour(entries[i].status));
      cairo_rectangle(cr_, std::round(x), sy, l.swatch, l.swatch);
      cairo_fill(cr_);
      const double textX = x + l.swatch + m_.gap;
      Text(Fit(entries[i].text, l.columnWidths[col] - l.swatch - 2 * m_.gap), textX, CentredBaseline(y + line / 2),
           Align::kLeft, kText);
    }
  }

  // A title along the left edge, read bottom to top, centred on the plot's height.
  void VerticalTitle(const std::string& title, double x, const Rect& plot) {
    Font(m_.axisTitle);
    const std::string text = Fit(title, plot.Height() + 2 * m_.gap);
    cairo_save(cr_);
    cairo_translate(cr_, x, (plot.top + plot.bottom) / 2);
    cairo_rotate(cr_, -M_PI / 2);
    Text(text, 0, 0, Align::kCentre, kText);
    cairo_restore(cr_);
  }

  // Labels under the plot at the given x positions (tick marks drawn too); a label that would overlap
  // the one before it (or leave the image) is left out. first and second lines are placed separately.
  void BottomLabels(const std::vector<AxisTick>& ticks, const Mapping& x, const Rect& plot, bool tickMarks) {
    Font(m_.label);
    const double line = LineHeight();
    const double firstBaseline = plot.bottom + m_.tick + m_.gap / 2 + size_;
    double lastRight[2] = {-1e9, -1e9};
    for (const AxisTick& t : ticks) {
      const double px = x(t.value);
      if (px < plot.left - 0.5 || px > plot.right + 0.5) continue;
      if (tickMarks) HairLine(px, plot.bottom, px, plot.bottom + m_.tick, kAxisLine);
      const std::string* lines[2] = {&t.label, &t.secondLine};
      for (int i = 0; i < 2; ++i) {
        if (lines[i]->empty()) continue;
        const double w = TextWidth(*lines[i]);
        double left = std::clamp(px - w / 2, 1.0, width_ - 1.0 - w);
        if (left < lastRight[i] + 2 * m_.gap) continue;
        Text(*lines[i], left, firstBaseline + i * line, Align::kLeft, kLabelText);
        lastRight[i] = left + w;
      }
    }
  }

  // Horizontal grid lines and value labels of the left axis.
  void LeftLabels(const std::vector<AxisTick>& ticks, const Mapping& y, const Rect& plot) {
    Font(m_.label);
    for (const AxisTick& t : ticks) {
      const double py = y(t.value);
      if (py < plot.top - 0.5 || py > plot.bottom + 0.5) continue;
      if (std::fabs(py - plot.bottom) > 0.5) HairLine(plot.left, py, plot.right, py, kGridLine);
      HairLine(plot.left - m_.tick, py, plot.left, py, kAxisLine);
      Text(t.label, plot.left - m_.tick - m_.gap, CentredBaseline(py), Align::kRight, kLabelText);
    }
  }

  void AxisLines(const Rect& plot) {
    HairLine(plot.left, plot.top, plot.left, plot.bottom, kAxisLine);
    HairLine(plot.left, plot.bottom, plot.right, plot.bottom, kAxisLine);
  }

  // Room under the plot: tick marks, two label lines, the axis title and the legend.
  double BottomRoom(bool axisTitle, double legendHeight) {
    Font(m_.label);
    double room = m_.tick + m_.gap / 2 + 2 * LineHeight();
    if (axisTitle) {
      Font(m_.axisTitle);
      room += m_.gap + LineHeight();
    }
    if (legendHeight > 0) room += m_.gap + legendHeight;
    return room + m_.margin;
  }

  void BottomTitle(const std::string& title, const Rect& plot) {
    Font(m_.label);
    const double labels = plot.bottom + m_.tick + m_.gap / 2 + 2 * LineHeight();
    Font(m_.axisTitle);
    Text(Fit(title, width_ - 2 * m_.margin), (plot.left + plot.right) / 2, labels + m_.gap + size_, Align::kCentre,
         kText);
  }

  // Date-time ticks for [min, max] that fit the plot's width without crowding.
  std::vector<AxisTick> TimeAxisTicks(double min, double max, double plotWidth) {
    Font(m_.label);
    const double timeWidth = TextWidth("00:00") + 3 * m_.gap;
    const double dayWidth = TextWidth("May 30") + 3 * m_.gap;
    double step = NiceTimeStep(max - min, std::max(1, static_cast<int>(plotWidth / timeWidth)));
    if (step >= 1) step = NiceTimeStep(max - min, std::max(1, static_cast<int>(plotWidth / dayWidth)));
    return TimeTicks(min, max, step);
  }

 private:
  cairo_t* cr_;
  int width_, height_;
  Metrics m_;
  double size_ = 10;
};

// The widest label of a set of value ticks.
double WidestLabel(Painter& p, const std::vector<AxisTick>& ticks) {
  p.Font(p.M().label);
  double widest = 0;
  for (const auto& t : ticks) widest = std::max(widest, p.TextWidth(t.label));
  return widest;
}

// The highest point (smallest y on the screen) of each pixel column, at the column's middle; the
// first and the last point stay where they are so the area keeps its ends.
std::vector<ChartPoint> TopOfColumns(const std::vector<ChartPoint>& px) {
  std::vector<ChartPoint> out;
  std::size_t i = 0;
  while (i < px.size()) {
    const double column = std::floor(px[i].x);
    double top = px[i].y;
    std::size_t j = i;
    while (j < px.size() && std::floor(px[j].x) == column) top = std::min(top, px[j++].y);
    out.push_back({column + 0.5, top});
    i = j;
  }
  if (!out.empty()) {
    out.front().x = px.front().x;
    out.back().x = px.back().x;
  }
  return out;
}

}  // namespace

ChartRgb StateColour(int status) {
  switch (status) {
    case 0: return {0x2f / 255.0, 0x9e / 255.0, 0x5f / 255.0};  // available: green
    case 1: return {0xe8 / 255.0, 0xa3 / 255.0, 0x17 / 255.0};  // pending notification: amber
    case 2: return {0xd2 / 255.0, 0x45 / 255.0, 0x3b / 255.0};  // unavailable: red
    default: return {0x8a / 255.0, 0x97 / 255.0, 0xa6 / 255.0};  // not monitoring: grey
  }
}

void PaintDetailChart(cairo_t* cr, int width, int height, const std::string& title, const DetailSeries& series,
                      const std::string& axisTitle) {
  Painter p(cr, width, height);
  const std::string leftAxisTitle = Showable(axisTitle);
  const Metrics& m = p.M();
  Rect plot;
  plot.top = p.Title(title) + m.gap;
  plot.bottom = height - p.BottomRoom(true, 0);
  p.Font(m.label);
  const int maxYTicks = std::max(1, static_cast<int>(plot.Height() / (p.LineHeight() * 2.2)));
  const ValueScale scale = series.fixedAxis ? FixedValueScale(series.axisMin, series.axisMax, maxYTicks)
                                            : NiceValueScale(series.axisMin, series.axisMax, maxYTicks);
  const std::vector<AxisTick> yTicks = ValueTicks(scale);
  p.Font(m.axisTitle);
  const double titleRoom = leftAxisTitle.empty() ? 0 : p.LineHeight() + m.gap;
  plot.left = std::ceil(m.margin + titleRoom + WidestLabel(p, yTicks) + m.tick + m.gap);
  p.Font(m.label);
  plot.right = std::floor(width - m.margin - p.TextWidth("00:00") / 2);

  double minX = !series.points.empty() ? series.points.front().x
                 : !series.failures.empty() ? series.failures.front() : 0;
  double maxX = minX;
  for (const auto& pt : series.points) {
    minX = std::min(minX, pt.x);
    maxX = std::max(maxX, pt.x);
  }
  for (const double f : series.failures) {
    minX = std::min(minX, f);
    maxX = std::max(maxX, f);
  }
  const bool onePlace = maxX - minX < 1.0 / 86400;  // one value (or none): a marker shows it
  if (onePlace) {
    minX -= kHalfHour;
    maxX += kHalfHour;
  }
  const Mapping x{minX, maxX, plot.left, plot.right};
  const Mapping y{scale.min, scale.max, plot.bottom, plot.top};

  p.LeftLabels(yTicks, y, plot);
  const std::vector<AxisTick> xTicks = p.TimeAxisTicks(minX, maxX, plot.Width());
  for (const auto& t : xTicks) p.HairLine(x(t.value), plot.top, x(t.value), plot.bottom, kGridLine);

  std::vector<ChartPoint> px;
  px.reserve(series.points.size());
  for (const auto& pt : series.points) px.push_back({x(pt.x), y(pt.y)});
  // Many more points than pixel columns: the line becomes, per column, the span its points cover
  // (joined to the column before), and the area the region under the highest point of each column.
  const bool dense = px.size() > 2 * static_cast<std::size_t>(plot.Width());
  std::vector<ChartPoint> spans;  // per dense column: x = column, y = top; the bottom follows
  std::vector<double> spanBottoms;
  if (dense) {
    double previousLast = 0;
    std::size_t i = 0;
    while (i < px.size()) {
      const double column = std::floor(px[i].x);
      double top = px[i].y, bottom = px[i].y;
      std::size_t j = i;
      for (; j < px.size() && std::floor(px[j].x) == column; ++j) {
        top = std::min(top, px[j].y);
        bottom = std::max(bottom, px[j].y);
      }
      if (!spans.empty()) {
        top = std::min(top, previousLast);
        bottom = std::max(bottom, previousLast);
      }
      spans.push_back({column, top});
      spanBottoms.push_back(bottom);
      previousLast = px[j - 1].y;
      i = j;
    }
    px = TopOfColumns(px);
  }
  if (!px.empty()) {
    cairo_save(cr);
    cairo_rectangle(cr, plot.left, plot.top - 1, plot.Width() + 1, plot.Height() + 1);
    cairo_clip(cr);
    cairo_move_to(cr, px.front().x, plot.bottom);
    for (const auto& pt : px) cairo_line_to(cr, pt.x, pt.y);
    cairo_line_to(cr, px.back().x, plot.bottom);
    cairo_close_path(cr);
    p.Colour(kAreaColour, 0.22);
    cairo_fill(cr);
    p.Colour(kAreaColour);
    if (dense) {
      // Boxes two pixels wide, their ends anti-aliased: as a 2-pixel line looks at this density.
      for (std::size_t k = 0; k < spans.size(); ++k)
        cairo_rectangle(cr, spans[k].x, spans[k].y - 1, 2, spanBottoms[k] - spans[k].y + 2);
      cairo_fill(cr);
    } else {
      // The line in short pieces: cairo strokes many short paths much faster than one long zigzag.
      cairo_set_line_width(cr, 2);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      constexpr std::size_t kPiece = 48;
      for (std::size_t from = 0; from + 1 < px.size(); from += kPiece) {
        const std::size_t to = std::min(px.size() - 1, from + kPiece);
        cairo_move_to(cr, px[from].x, px[from].y);
        for (std::size_t i = from + 1; i <= to; ++i) cairo_line_to(cr, px[i].x, px[i].y);
        cairo_stroke(cr);
      }
    }
    cairo_restore(cr);
    if (onePlace) {
      p.Colour(kAreaColour);
      cairo_arc(cr, px.front().x, px.front().y, width >= 500 ? 4.5 : 3, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  }
  p.AxisLines(plot);
  // Failed runs measured nothing: a red mark standing on the time axis at each, never a value.
  if (!series.failures.empty()) {
    const double markHeight = width >= 500 ? 8 : 5;
    p.Colour(StateColour(2));
    cairo_set_line_width(cr, 2);
    for (const double f : series.failures) {
      const double fx = std::round(x(f)) + 0.5;
      cairo_move_to(cr, fx, plot.bottom);
      cairo_line_to(cr, fx, plot.bottom - markHeight);
    }
    cairo_stroke(cr);
  }
  p.BottomLabels(xTicks, x, plot, true);
  if (!leftAxisTitle.empty()) {
    p.Font(m.axisTitle);
    p.VerticalTitle(leftAxisTitle, m.margin + p.LineHeight() * 0.8, plot);
  }
  p.BottomTitle("Measurement Timestamp", plot);
}

void PaintDailyChart(cairo_t* cr, int width, int height, const std::string& title, const std::vector<DayBar>& bars) {
  Painter p(cr, width, height);
  const Metrics& m = p.M();
  std::vector<LegendEntry> legend;
  for (int s = 0; s < kChartStateCount; ++s) legend.push_back({s, DailySeriesText(s)});
  const auto layout = p.MeasureLegend(legend);

  Rect plot;
  plot.top = p.Title(title) + m.gap;
  plot.bottom = height - p.BottomRoom(true, layout.height);
  p.Font(m.label);
  const int maxYTicks = std::max(1, static_cast<int>(plot.Height() / (p.LineHeight() * 2.2)));
  const std::vector<AxisTick> yTicks = ValueTicks(FixedValueScale(0, 100, std::min(maxYTicks, 10)));
  p.Font(m.axisTitle);
  plot.left = std::ceil(m.margin + p.LineHeight() + m.gap + WidestLabel(p, yTicks) + m.tick + m.gap);
  plot.right = std::floor(width - m.margin - m.gap);
  const Mapping y{0, 100, plot.bottom, plot.top};
  p.LeftLabels(yTicks, y, plot);

  if (!bars.empty()) {
    const double first = bars.front().day, last = bars.back().day;
    const double days = std::max(1.0, last - first + 1);
    const double slot = plot.Width() / days;
    const double barWidth = slot >= 4 ? std::max(1.0, std::round(slot * 0.7)) : std::max(1.0, slot);
    for (const DayBar& bar : bars) {
      double sum = 0;
      for (double v : bar.percent) sum += std::max(0.0, v);
      if (!(sum > 0)) continue;
      const double centre = plot.left + (bar.day - first + 0.5) * slot;
      const double left = std::round(centre - barWidth / 2), right = left + barWidth;
      double acc = 0;
      for (int s = 0; s < kChartStateCount; ++s) {
        const double v = std::max(0.0, bar.percent[static_cast<std::size_t>(s)]);
        if (v <= 0) continue;
        const double bottom = std::round(y(acc * 100 / sum));
        acc += v;
        const double top = std::round(y(acc * 100 / sum));
        if (bottom - top < 0.5) continue;
        p.Colour(StateColour(s));
        cairo_rectangle(cr, left, top, right - left, bottom - top);
        cairo_fill(cr);
      }
    }
    p.Font(m.label);
    const double labelWidth = p.TextWidth("May 30") + 2 * m.gap;
    const int stride = std::max(1, static_cast<int>(std::ceil(labelWidth / slot)));
    std::vector<AxisTick> xTicks = DayTicks(first, last, stride);
    for (auto& t : xTicks) t.value += 0.5;  // under the middle of its bar
    const Mapping x{first, first + days, plot.left, plot.right};
    p.BottomLabels(xTicks, x, plot, true);
  }
  p.AxisLines(plot);
  p.Font(m.axisTitle);
  p.VerticalTitle("Availability Percentage (%)", m.margin + p.LineHeight() * 0.8, plot);
  p.BottomTitle("Date", plot);
  p.Legend(legend, layout, height - m.margin - layout.height);
}

void PaintContinuityChart(cairo_t* cr, int width, int height, const std::string& title,
                          const std::vector<BandPoint>& points) {
  Painter p(cr, width, height);
  const Metrics& m = p.M();
  std::vector<LegendEntry> legend;
  for (int s = 0; s < kChartStateCount; ++s) legend.push_back({s, PieSliceName(s)});
  const auto layout = p.MeasureLegend(legend);

  Rect plot;
  plot.top = p.Title(title) + m.gap;
  plot.bottom = height - p.BottomRoom(true, layout.height);
  p.Font(m.label);
  plot.left = std::ceil(m.margin + m.gap);
  plot.right = std::floor(width - m.margin - p.TextWidth("00:00") / 2);

  double minX = points.empty() ? 0 : points.front().x, maxX = minX;
  for (const auto& pt : points) {
    minX = std::min(minX, pt.x);
    maxX = std::max(maxX, pt.x);
  }
  if (maxX - minX < 1.0 / 86400) {
    minX -= kHalfHour;
    maxX += kHalfHour;
  }
  const Mapping x{minX, maxX, plot.left, plot.right};
  const Mapping y{98, 101, plot.bottom, plot.top};
  const std::vector<AxisTick> xTicks = p.TimeAxisTicks(minX, maxX, plot.Width());
  for (const auto& t : xTicks) p.HairLine(x(t.value), plot.top, x(t.value), plot.bottom, kGridLine);

  // The band: one fifth of the chart's height, centred on the value 100.
  const double thickness = std::min(height / 5.0, plot.Height() * 0.6);
  const double top = std::round(y(100) - thickness / 2), bottom = std::round(y(100) + thickness / 2);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double left = std::round(x(points[i - 1].x)), right = std::round(x(points[i].x));
    if (right <= left) continue;
    p.Colour(StateColour(points[i].status));
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    cairo_fill(cr);
  }
  p.AxisLines(plot);
  p.BottomLabels(xTicks, x, plot, true);
  p.BottomTitle("Date", plot);
  p.Legend(legend, layout, height - m.margin - layout.height);
}

void PaintPieChart(cairo_t* cr, int width, int height, const std::string& title, const std::vector<PieSlice>& slices) {
  Painter p(cr, width, height);
  const Metrics& m = p.M();
  std::vector<LegendEntry> legend;
  for (const auto& s : slices) legend.push_back({s.status, s.text});
  const auto layout = p.MeasureLegend(legend);

  const double top = p.Title(title);
  const double bottom = height - m.margin - (layout.height > 0 ? layout.height + m.gap : 0);
  const double radius = std::floor(std::min(width - 2 * m.margin, bottom - top) / 2 - m.gap);
  if (radius > 2) {
    const double cx = width / 2.0, cy = (top + bottom) / 2;
    double total = 0;
    int drawn = 0;
    for (const auto& s : slices) {
      if (s.days > 0) {
        total += s.days;
        ++drawn;
      }
    }
    double angle = -M_PI / 2;  // from twelve o'clock, clockwise
    for (const auto& s : slices) {
      if (!(s.days > 0) || !(total > 0)) continue;
      const double sweep = 2 * M_PI * s.days / total;
      if (drawn > 1) cairo_move_to(cr, cx, cy);
      cairo_arc(cr, cx, cy, radius, angle, angle + sweep);
      cairo_close_path(cr);
      p.Colour(StateColour(s.status));
      cairo_fill_preserve(cr);
      if (drawn > 1) {
        cairo_set_line_width(cr, width >= 500 ? 2 : 1);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        p.Colour(kWhite);
        cairo_stroke(cr);
      } else {
        cairo_new_path(cr);
      }
      angle += sweep;
    }
  }
  if (layout.height > 0) p.Legend(legend, layout, height - m.margin - layout.height);
}

}  // namespace orl

// Hooks the sanitizers read at start (plain unused functions in a normal build); here because this
// file is linked into every program that draws charts.
//
// Leaks: fontconfig keeps the few font patterns that cairo's font cache resolved for the chart texts
// until the process ends, where the leak checker cannot see them held; the amount is fixed (three
// patterns), it does not grow with the charts drawn.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Races: cairo hands freed contexts and patterns to the next thread through lock-free pools, and
// fontconfig creates its locks on first use, both with atomics the race detector cannot see in
// libraries not built with it. Each chart has its own surface and context; what these libraries
// share between threads they guard themselves.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcairo.so.2\ncalled_from_lib:libpixman-1.so.0\ncalled_from_lib:libfontconfig.so.1\n"
         "called_from_lib:libfreetype.so.6\n";
}
