// Dates and times as the system stores them: a signed 32-bit count of seconds since
// 1 January 1970 00:00:00 of the machine's local clock. No zone or daylight-saving correction
// is applied anywhere; a time value is the local wall time read as if it were UTC.
//
// Every conversion computes in 64 bits. A date outside what 32 bits can hold (before
// 13 December 1901 or after 19 January 2038 03:14:07) gives 0, which every reader shows as
// "n/a". That limit is the stored format's, and stays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace tess {

struct TDateTime {
  uint16_t Year = 1970;  // full, such as 1995
  uint16_t Month = 1;    // 1..12
  uint16_t Day = 1;
  uint16_t Hour = 0;  // 0..23
  uint16_t Min = 0;
  uint16_t Sec = 0;
};

// Julian day number of 1 January 1970.
inline constexpr int32_t kUnixEpochJulian = 2440588;

// Gregorian calendar <-> astronomical Julian day number.
int64_t GregorianToJulian(int64_t year, int64_t month, int64_t day);
void JulianToGregorian(int64_t julian, int64_t& year, int64_t& month, int64_t& day);

// The record as a time value; 0 when it falls outside 32 bits.
int32_t DTToUnixDate(const TDateTime& dt);
// The reverse, with floor division so that times before 1970 decode to the right day.
void UnixToDt(int32_t time, TDateTime& dt);

// Broken-down local wall time as a time value.
int32_t LocalToUnixDate(const platform::LocalTime& t);
// A POSIX time (file dates) as a time value: through localtime_r, then DTToUnixDate.
int32_t PosixToUnixDate(int64_t posix_seconds);

// Now, from the clock's local wall time.
int32_t UnixNow(platform::Clock& clock);
// Whether time falls on today's local date.
bool SameDay(int32_t time, platform::Clock& clock);

// "MM/DD/YYYY"; "n/a" for 0.
std::string uDate2String(int32_t time);
// Reads a uDate2String text ("/" or "-" between month, day and year; the year as written) as
// that date at 00:01:00. Empty, "N/A" and texts that start with a separator give 0.
int32_t uString2Date(std::string_view s);
// Reads a typed month, day, year with any separator; two-digit years below 70 are 20xx, the
// others 19xx. The date at 00:00:00. A text of digits only gives 0.
int32_t Ascii2Unix(std::string_view s);
// "3:05pm Jan 2, 1995." on a 12-hour clock (midnight is 12:00am, noon 12:00pm).
std::string UnixToString(int32_t time);
// "MM-DD-YY".
std::string UnixToShortString(int32_t time);

}  // namespace tess
