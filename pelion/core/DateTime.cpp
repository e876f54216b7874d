// Calendar breakdown, formatting and XML-schema parsing of DateTime.
#include "pelion/core/DateTime.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Pelion::System {

namespace {

int32_t Clamp(int32_t value, int32_t max) {
   if (value < 0) return 0;
   return value > max ? max : value;
}

// Two decimal digits of value clamped to 0..max; returns the position after them.
char* PutTwo(char* at, int32_t value, int32_t max) {
   value = Clamp(value, max);
   at[0] = static_cast<char>('0' + value / 10);
   at[1] = static_cast<char>('0' + value % 10);
   return at + 2;
}

char* PutThree(char* at, int32_t value) {
   at[0] = static_cast<char>('0' + value / 100);
   at[1] = static_cast<char>('0' + value / 10 % 10);
   at[2] = static_cast<char>('0' + value % 10);
   return at + 3;
}

[[noreturn]] void Malformed() {
   throw DateTimeFormatException();
}

bool IsDigit(char c) {
   return c >= '0' && c <= '9';
}

// Exactly two ASCII digits at text[pos].
int32_t ReadTwo(const std::string& text, size_t pos) {
   if (pos + 2 > text.size() || !IsDigit(text[pos]) || !IsDigit(text[pos + 1])) Malformed();
   return (text[pos] - '0') * 10 + (text[pos + 1] - '0');
}

void Expect(const std::string& text, size_t pos, char c) {
   if (pos >= text.size() || text[pos] != c) Malformed();
}

} // namespace

int32_t ComputeWeekday(int32_t y, int32_t m, int32_t d) {
   int32_t z = m < 3 ? y - 1 : y;
   int32_t sum = 23 * m / 9 + d + 4 + y + z / 4 - z / 100 + z / 400 - (m >= 3 ? 2 : 0);
   return sum % 7;
}

DateTime::DateTime(int64_t microseconds, bool local) {
   time_t seconds = static_cast<time_t>(microseconds / 1000000);
   struct tm tm;
   std::memset(&tm, 0, sizeof tm);
   if (local) {
      localtime_r(&seconds, &tm);
   } else {
      gmtime_r(&seconds, &tm);
   }
   century = tm.tm_year / 100 + 19;
   year = tm.tm_year % 100;
   month = tm.tm_mon + 1;
   day = tm.tm_mday;
   weekday = tm.tm_wday;
   hour = tm.tm_hour;
   minute = tm.tm_min;
   second = tm.tm_sec;
   millisecond = static_cast<int32_t>(microseconds % 1000000 / 1000);
   microsecond = static_cast<int32_t>(microseconds % 1000);
   if (local) {
      zoneOffset = static_cast<int32_t>(-tm.tm_gmtoff / 60);
      daylight = tm.tm_isdst != 0;
   }
}

DateTime::DateTime(int32_t fullYear, int32_t month_, int32_t day_, int32_t hour_, int32_t minute_,
                   double seconds, int32_t zoneOffset_)
    : century(fullYear / 100), year(fullYear % 100), month(month_), day(day_),
      weekday(ComputeWeekday(fullYear, month_, day_)), hour(hour_), minute(minute_),
      zoneOffset(zoneOffset_) {
   double whole = std::floor(seconds);
   double milli = (seconds - whole) * 1000;
   second = static_cast<int32_t>(whole);
   millisecond = static_cast<int32_t>(std::floor(milli));
   microsecond = static_cast<int32_t>(std::lround((milli - millisecond) * 1000));
}

DateTime DateTime::LocalNow() {
   return DateTime(GetWallClockUs(), true);
}

DateTime DateTime::UtcNow() {
   return DateTime(GetWallClockUs(), false);
}

int64_t DateTime::ToMicroseconds() const {
   struct tm tm;
   std::memset(&tm, 0, sizeof tm);
   tm.tm_year = century * 100 + year - 1900;
   tm.tm_mon = month - 1;
   tm.tm_mday = day;
   tm.tm_hour = hour;
   tm.tm_min = minute + zoneOffset; // timegm normalises the shifted minutes
   tm.tm_sec = second;
   tm.tm_isdst = 0;
   time_t seconds = timegm(&tm);
   if (seconds == static_cast<time_t>(-1)) throw InvalidArgumentException();
   return static_cast<int64_t>(seconds) * 1000000 + millisecond * 1000 + microsecond;
}

void DateTime::Parse(const std::string& text, DateTime& out) {
   if (text.size() < 19) Malformed();
   DateTime dt;
   dt.century = ReadTwo(text, 0);
   dt.year = ReadTwo(text, 2);
   Expect(text, 4, '-');
   dt.month = ReadTwo(text, 5);
   Expect(text, 7, '-');
   dt.day = ReadTwo(text, 8);
   Expect(text, 10, 'T');
   dt.hour = ReadTwo(text, 11);
   Expect(text, 13, ':');
   dt.minute = ReadTwo(text, 14);
   Expect(text, 16, ':');
   dt.second = ReadTwo(text, 17);
   size_t pos = 19;

   if (pos < text.size() && text[pos] == '.') {
      ++pos;
      // Six positions: milliseconds then microseconds; a missing digit counts as 0.
      for (int i = 0; i < 6; ++i) {
         int32_t digit = 0;
         if (pos < text.size() && IsDigit(text[pos])) digit = text[pos++] - '0';
         int32_t& field = i < 3 ? dt.millisecond : dt.microsecond;
         field = field * 10 + digit;
      }
      while (pos < text.size() && IsDigit(text[pos]))
         ++pos;
   }

   if (pos == text.size()) {
      dt.zoneOffset = LocalNow().zoneOffset;
   } else if (text[pos] == 'Z') {
      if (pos + 1 != text.size()) Malformed();
   } else if (text[pos] == '+' || text[pos] == '-') {
      int32_t sign = text[pos] == '+' ? -1 : 1;
      if (text.size() - pos != 6) Malformed();
      int32_t hh = ReadTwo(text, pos + 1);
      Expect(text, pos + 3, ':');
      int32_t mm = ReadTwo(text, pos + 4);
      dt.zoneOffset = sign * (hh * 60 + mm);
   } else {
      Malformed();
   }
   dt.weekday = ComputeWeekday(dt.century * 100 + dt.year, dt.month, dt.day);
   out = dt;
}

char* DateTime::FormatDate(const DateTime& dt, char* buffer) {
   char* at = PutTwo(buffer, dt.century, 99);
   at = PutTwo(at, dt.year, 99);
   *at++ = '-';
   at = PutTwo(at, dt.month, 12);
   *at++ = '-';
   at = PutTwo(at, dt.day, 31);
   *at = '\0';
   return buffer;
}

char* DateTime::FormatTimeSeconds(const DateTime& dt, char* buffer) {
   char* at = PutTwo(buffer, dt.hour, 23);
   *at++ = ':';
   at = PutTwo(at, dt.minute, 59);
   *at++ = ':';
   at = PutTwo(at, dt.second, 59);
   *at = '\0';
   return buffer;
}

char* DateTime::FormatTime(const DateTime& dt, char* buffer, size_t size) {
   if (buffer == nullptr || size < 13) return buffer;
   FormatTimeSeconds(dt, buffer);
   buffer[8] = '.';
   PutThree(buffer + 9, Clamp(dt.millisecond, 999));
   buffer[12] = '\0';
   return buffer;
}

std::string DateTime::FormatZone(const DateTime& dt) {
   if (dt.zoneOffset == 0) return "Z";
   int32_t offset = std::abs(dt.zoneOffset);
   char text[7];
   text[0] = dt.zoneOffset < 0 ? '+' : '-';
   char* at = PutTwo(text + 1, offset / 60, 14);
   *at++ = ':';
   PutTwo(at, offset % 60, 59);
   return std::string(text, 6);
}

std::string DateTime::FormatDateTimeMs(const DateTime& dt) {
   char date[11];
   char time[13];
   return std::string(FormatDate(dt, date)) + " " + FormatTime(dt, time, sizeof time);
}

std::string DateTime::FormatXml(const DateTime& dt) {
   char date[11];
   char time[9];
   std::string text = std::string(FormatDate(dt, date)) + "T" + FormatTimeSeconds(dt, time);

   int32_t milli = Clamp(dt.millisecond, 999);
   char digits[7];
   size_t count = 0;
   if (dt.microsecond > 0) {
      PutThree(digits, milli);
      PutThree(digits + 3, dt.microsecond > 999 ? 999 : dt.microsecond);
      count = 6;
   } else if (milli != 0) {
      PutThree(digits, milli);
      count = 3;
   }
   while (count > 0 && digits[count - 1] == '0')
      --count;
   if (count > 0) text += "." + std::string(digits, count);
   return text + FormatZone(dt);
}

} // namespace Pelion::System
