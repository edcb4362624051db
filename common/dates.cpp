/*
 * Turns seconds-since-1970 values into calendar fields and text, and back, with a day number as
 * the meeting point. Encoding runs from TDateTime through GregorianToJulian to a second count that
 * ToTimeValue range-checks; decoding splits off whole days and hands them to JulianToGregorian.
 * The text readers and the clock functions all end in DTToUnixDate, so they share its rule that an
 * unrepresentable date becomes 0. No state is kept between calls.
 */
#include "common/dates.h"

#include <limits>

#include "cmdline/cmdline.h"

namespace tess {

namespace {

constexpr int64_t kDaySeconds = 86400;

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds toward minus infinity where C++ division truncates toward zero: -1 over 86400 gives -1,
// not 0, which puts the second before the epoch in the previous day.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The 0 returned for an out-of-range count equals the value of 1 January 1970 00:00:00, so callers
// cannot tell the two apart.
int32_t ToTimeValue(int64_t seconds) {
  if (seconds < std::numeric_limits<int32_t>::min() ||
      seconds > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return static_cast<int32_t>(seconds);
}

TDateTime Record(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min, int64_t sec) {
  TDateTime dt;
  dt.Year = static_cast<uint16_t>(year);
  dt.Month = static_cast<uint16_t>(month);
  dt.Day = static_cast<uint16_t>(day);
  dt.Hour = static_cast<uint16_t>(hour);
  dt.Min = static_cast<uint16_t>(min);
  dt.Sec = static_cast<uint16_t>(sec);
  return dt;
}

// Month, day and year as the first three items of s, each read with AToI.
struct Mdy {
  int64_t month, day, year;
};
// Each RipStringX call takes its item off the local copy s, so the three statements must stay
// separate and in this order.
Mdy RipDate(std::string s, char sep, std::size_t width) {
  const int64_t m = AToI(Cut(RipStringX(s, sep), width));
  const int64_t d = AToI(Cut(RipStringX(s, sep), width));
  const int64_t y = AToI(Cut(RipStringX(s, sep), width));
  return {m, d, y};
}

}  // namespace

// The integer algorithm that counts March as the first month, so the leap day ends a year.
int64_t GregorianToJulian(int64_t year, int64_t month, int64_t day) {
  // a is 1 for January and February, else 0, which moves those months to the end of the previous
  // year. An out-of-range month carries into the neighbouring year: month 13 counts as the next
  // January.
  const int64_t a = FloorDiv(14 - month, 12);
  const int64_t y = year + 4800 - a;
  const int64_t m = month + 12 * a - 3;
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 31 for April, 61
  // for May.
  return day + FloorDiv(153 * m + 2, 5) + 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) +
         FloorDiv(y, 400) - 32045;
}

void JulianToGregorian(int64_t julian, int64_t& year, int64_t& month, int64_t& day) {
  const int64_t a = julian + 32044;
  const int64_t b = FloorDiv(4 * a + 3, 146097);
  const int64_t c = a - FloorDiv(146097 * b, 4);
  const int64_t d = FloorDiv(4 * c + 3, 1461);
  const int64_t e = c - FloorDiv(1461 * d, 4);
  const int64_t m = FloorDiv(5 * e + 2, 153);
  day = e - FloorDiv(153 * m + 2, 5) + 1;
  // m of 10 or 11 is January or February, so the month drops by 12 and the year below gains one.
  month = m + 3 - 12 * FloorDiv(m, 10);
  year = 100 * b + d - 4800 + FloorDiv(m, 10);
}

int32_t DTToUnixDate(const TDateTime& dt) {
  const int64_t days = GregorianToJulian(dt.Year, dt.Month, dt.Day) - kUnixEpochJulian;
  return ToTimeValue(days * kDaySeconds + int64_t{dt.Hour} * 3600 + int64_t{dt.Min} * 60 + dt.Sec);
}

void UnixToDt(int32_t time, TDateTime& dt) {
  const int64_t days = FloorDiv(time, kDaySeconds);
  // Floored days keep rest within 0..86399: time -1 gives day -1 and rest 86399, or 23:59:59 on 31
  // December 1969.
  const int64_t rest = int64_t{time} - days * kDaySeconds;
  int64_t y = 0, m = 0, d = 0;
  JulianToGregorian(days + kUnixEpochJulian, y, m, d);
  dt = Record(y, m, d, rest / 3600, rest % 3600 / 60, rest % 60);
}

int32_t LocalToUnixDate(const platform::LocalTime& t) {
  return DTToUnixDate(Record(t.year, t.month, t.day, t.hour, t.minute, t.second));
}

int32_t PosixToUnixDate(int64_t posix_seconds) {
  return LocalToUnixDate(platform::ToLocalTime(posix_seconds));
}

int32_t UnixNow(platform::Clock& clock) { return LocalToUnixDate(clock.Now()); }

bool SameDay(int32_t time, platform::Clock& clock) {
  return FloorDiv(time, kDaySeconds) == FloorDiv(UnixNow(clock), kDaySeconds);
}

std::string uDate2String(int32_t time) {
  if (time == 0) return "n/a";
  TDateTime dt;
  UnixToDt(time, dt);
  return PIToA(dt.Month) + "/" + PIToA(dt.Day) + "/" + IToA(dt.Year);
}

int32_t uString2Date(std::string_view s) {
  const std::string t = String_Clean(String_UpCase(s));
  if (t.empty() || t[0] == '-' || t[0] == '/' || t[0] == 'N') return 0;
  const char sep = t.find('-') != std::string::npos ? '-' : '/';
  const Mdy v = RipDate(t, sep, std::string::npos);
  // The one minute keeps 01/01/1970 from reading as 0, the value for no date; it gives 60.
  return DTToUnixDate(Record(v.year, v.month, v.day, 0, 1, 0));
}

int32_t Ascii2Unix(std::string_view s) {
  const std::string t = String_Clean(String_UpCase(s));
  const std::size_t at = t.find_first_not_of("0123456789");
  if (at == std::string::npos) return 0;  // also the empty text
  Mdy v = RipDate(t, t[at], 4);
  // The order matters: 5 becomes 2005 and then passes the second test untouched, while 95 skips
  // this one and becomes 1995.
  if (v.year < 70) v.year += 2000;
  if (v.year < 1900) v.year += 1900;
  return DTToUnixDate(Record(v.year, v.month, v.day, 0, 0, 0));
}

std::string UnixToString(int32_t time) {
  TDateTime dt;
  UnixToDt(time, dt);
  // Hours 0 and 12 both leave remainder 0 and show as 12; 13 shows as 1.
  const int hour12 = dt.Hour % 12 == 0 ? 12 : dt.Hour % 12;
  return IToA(hour12) + ":" + PIToA(dt.Min) + (dt.Hour < 12 ? "am " : "pm ") +
         kMonthNames[dt.Month - 1] + " " + IToA(dt.Day) + ", " + IToA(dt.Year) + ".";
}

std::string UnixToShortString(int32_t time) {
  TDateTime dt;
  UnixToDt(time, dt);
  return PIToA(dt.Month) + "-" + PIToA(dt.Day) + "-" + PIToA(dt.Year % 100);
}

}  // namespace tess
