#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Date-time values are doubles counting days since 1899-12-30 in local time; the fraction is the
// time of day and 0 means "never". These helpers convert between that form and the C library's.
namespace orl {

inline constexpr double kOneSecond = 1.0 / 86400.0;
inline constexpr double kOneMillisecond = 1.0 / 86400000.0;

// Builds a date-time from calendar fields (month 1..12). Fields out of range roll over as mktime does.
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0);

// Splits a date-time into calendar fields (tm_year counts from 1900, tm_mon from 0) and milliseconds.
void DecodeDateTime(double dt, std::tm& out, int* millisecond = nullptr);

// The local date-time of a moment given as microseconds since the Unix epoch.
double DateTimeFromUnixMicros(std::int64_t micros);

// Seconds since the Unix epoch of a local date-time (inverse of DateTimeFromUnixMicros, whole seconds).
std::int64_t UnixSecondsFromDateTime(double dt);

// "YYYY-MM-DD HH:MM:SS"; an empty string for 0.
std::string FormatDateTime(double dt);

// Adds whole calendar months, clamping the day to the length of the target month.
double IncMonth(double dt, int months);

// Whole days of a date-time (the date without the time of day).
double DateOf(double dt);

// Reads a date-time written in one of the common forms: ISO "2006-12-14 16:05:09" (also with "T"
// between date and time, and with milliseconds), US "12/14/2006 4:05:09 PM" (month first, AM/PM
// optional) or European "14.12.2006 16:05:09" (day first). The time may be left out (midnight) and
// its seconds too; two-digit years mean 1950..2049; surrounding blanks are ignored. Returns 0 for
// empty or unreadable text and for a date or time out of range. Any thread.
double ParseDateTime(const std::string& text);

}  // namespace orl
