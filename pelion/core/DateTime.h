// Broken-down calendar time in UTC or local time, with its text forms and the XML-schema parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Pelion::System {

// A plain value; every function here is reentrant. Formatting never fails: fields out of range
// print clamped (a negative field as 00, a too large one as the field's maximum).
struct DateTime {
   int32_t century = 0;     // year / 100
   int32_t year = 0;        // year % 100
   int32_t month = 0;       // 1..12
   int32_t day = 0;         // 1..31
   int32_t weekday = 0;     // 0 (Sunday)..6
   int32_t hour = 0;        // 0..23
   int32_t minute = 0;      // 0..59
   int32_t second = 0;      // 0..60
   int32_t millisecond = 0; // 0..999
   int32_t microsecond = 0; // 0..999, within the millisecond
   int32_t zoneOffset = 0;  // minutes west of UTC: -60 is UTC+01:00
   uint8_t daylight = 0;    // daylight-saving time in effect

   DateTime() = default;
   // Microseconds since the epoch, broken down as local time or as UTC.
   DateTime(int64_t microseconds, bool local);
   // The weekday is computed; daylight is clear. Seconds may carry a fraction down to
   // microseconds.
   DateTime(int32_t fullYear, int32_t month, int32_t day, int32_t hour, int32_t minute,
            double seconds, int32_t zoneOffset);

   static DateTime LocalNow();
   static DateTime UtcNow();

   // Microseconds since the epoch of the instant this record names (the zone offset applied).
   // Throws InvalidArgumentException when the calendar conversion fails, which includes the
   // second before the epoch.
   int64_t ToMicroseconds() const;

   // Reads an XML-schema dateTime (CCYY-MM-DDThh:mm:ss[.f*][Z|(+|-)hh:mm]); a text without a
   // zone takes the current local offset. Throws DateTimeFormatException for a malformed text.
   static void Parse(const std::string& text, DateTime& out);

   // "CCYY-MM-DD" into buffer (at least 11 bytes); returns buffer.
   static char* FormatDate(const DateTime& dt, char* buffer);
   // "hh:mm:ss" into buffer (at least 9 bytes); returns buffer.
   static char* FormatTimeSeconds(const DateTime& dt, char* buffer);
   // "hh:mm:ss.mmm" into buffer; a null buffer or one of fewer than 13 bytes is left untouched.
   // Returns buffer.
   static char* FormatTime(const DateTime& dt, char* buffer, size_t size);
   // "Z" at offset 0, else "+hh:mm" east of UTC or "-hh:mm" west of it.
   static std::string FormatZone(const DateTime& dt);
   // "CCYY-MM-DD hh:mm:ss.mmm", the alert history's form.
   static std::string FormatDateTimeMs(const DateTime& dt);
   // The XML-schema form: "CCYY-MM-DDThh:mm:ss", the fraction without trailing zeros (none when
   // it is zero), the zone.
   static std::string FormatXml(const DateTime& dt);
};

// Day of the week (0 Sunday) of a date of the Gregorian calendar.
int32_t ComputeWeekday(int32_t fullYear, int32_t month, int32_t day);

} // namespace Pelion::System
