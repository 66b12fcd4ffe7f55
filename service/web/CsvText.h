#pragma once

#include <string>
#include <string_view>

// Cells of a CSV download (comma-separated, lines ended by CR LF). Plain functions; any thread.
namespace orl {

// A text cell: a text that a spreadsheet would take as a formula (one beginning with "=", "+", "-",
// "@", a tab or a carriage return) gets a leading apostrophe, so it is shown as text and never
// evaluated; a text holding a comma, a double quote, CR or LF (after that) is enclosed in double
// quotes with its quotes doubled. Any other text is written as it is.
std::string CsvTextCell(std::string_view text);

// A number cell: the shortest decimal form that reads back as the same double ("12.5", "-3",
// "1e-07"); never quoted and never prefixed, since a spreadsheet reads a number as a number. NaN and
// the infinities (which no spreadsheet reads) become an empty cell.
std::string CsvNumberCell(double value);

}  // namespace orl
