// Tests of DateTime: breakdown, parsing, formatting and their round trips, in fixed zones.
#include "pelion/core/DateTime.h"

#include "pelion/core/Exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace Pelion::System {
namespace {

// Central European time with its summer rule: UTC+01:00, UTC+02:00 from the last Sunday of
// March to the last Sunday of October. A POSIX rule, so no zone database is needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

class DateTimeTest : public testing::Test {
protected:
   void SetUp() override {
      const char* old = std::getenv("TZ");
      if (old != nullptr) savedZone = old;
      UseZone(kCentralEurope);
   }
   void TearDown() override {
      if (savedZone) {
         setenv("TZ", savedZone->c_str(), 1);
      } else {
         unsetenv("TZ");
      }
      tzset();
   }
   static void UseZone(const char* zone) {
      setenv("TZ", zone, 1);
      tzset();
   }

private:
   std::optional<std::string> savedZone;
};

// Microseconds of a UTC calendar time, by glibc.
int64_t UtcMicroseconds(int year, int month, int day, int hour, int minute, int second) {
   struct tm tm = {};
   tm.tm_year = year - 1900;
   tm.tm_mon = month - 1;
   tm.tm_mday = day;
   tm.tm_hour = hour;
   tm.tm_min = minute;
   tm.tm_sec = second;
   return static_cast<int64_t>(timegm(&tm)) * 1000000;
}

TEST_F(DateTimeTest, ParsesXmlSchemaTexts) {
   struct Case {
      const char* text;
      int32_t millisecond, microsecond, zoneOffset;
   };
   const Case cases[] = {
       {"2026-03-01T10:20:30Z", 0, 0, 0},
       {"2026-03-01T10:20:30+02:00", 0, 0, -120},
       {"2026-03-01T10:20:30-05:30", 0, 0, 330},
       {"2026-03-01T10:20:30.123456Z", 123, 456, 0},
       {"2026-03-01T10:20:30.5Z", 500, 0, 0},            // a missing digit counts as 0
       {"2026-03-01T10:20:30.1234567891Z", 123, 456, 0}, // digits past six are skipped
       {"2026-03-01T10:20:30.Z", 0, 0, 0},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      DateTime dt;
      DateTime::Parse(c.text, dt);
      EXPECT_EQ(dt.century, 20);
      EXPECT_EQ(dt.year, 26);
      EXPECT_EQ(dt.month, 3);
      EXPECT_EQ(dt.day, 1);
      EXPECT_EQ(dt.weekday, 0);
      EXPECT_EQ(dt.hour, 10);
      EXPECT_EQ(dt.minute, 20);
      EXPECT_EQ(dt.second, 30);
      EXPECT_EQ(dt.millisecond, c.millisecond);
      EXPECT_EQ(dt.microsecond, c.microsecond);
      EXPECT_EQ(dt.zoneOffset, c.zoneOffset);
      EXPECT_EQ(dt.daylight, 0);
   }
}

TEST_F(DateTimeTest, RefusesMalformedTexts) {
   const char* cases[] = {
       "2026-03-01T10:20",           // shorter than 19 bytes
       "2026-03-01 10:20:30Z",       // blank instead of T
       "2026/03/01T10:20:30Z",       // wrong separator
       "2026-3-01T10:20:30Z0",       // one-digit month
       "2026-03-01T10:20:3xZ",       // non-digit
       "2026-03-01T10:20:30+0200",   // zone without colon
       "2026-03-01T10:20:30+02:000", // zone too long
       "2026-03-01T10:20:30+02",     // zone too short
       "2026-03-01T10:20:30Zx",      // text after Z
       "2026-03-01T10:20:30x",       // unknown zone designator
       "2026-03-01T10:20:30+a2:00",  // zone hours not digits
   };
   for (const char* text : cases) {
      SCOPED_TRACE(text);
      DateTime dt;
      try {
         DateTime::Parse(text, dt);
         ADD_FAILURE() << "accepted";
      } catch (const DateTimeFormatException& e) {
         EXPECT_STREQ(e.what(), "Error formatting DateTime");
      }
   }
}

TEST_F(DateTimeTest, TextWithoutZoneTakesTheLocalOffset) {
   UseZone("XYZ+3"); // three hours west of UTC, no summer time
   DateTime dt;
   DateTime::Parse("2026-03-01T10:20:30", dt);
   EXPECT_EQ(dt.zoneOffset, 180);
   EXPECT_EQ(dt.ToMicroseconds(), UtcMicroseconds(2026, 3, 1, 13, 20, 30));
}

TEST_F(DateTimeTest, XmlTextRoundTrips) {
   const char* texts[] = {
       "2026-03-01T10:20:30Z",
       "2026-03-01T10:20:30.123456Z",
       "2026-03-01T10:20:30.12Z",
       "2026-03-01T10:20:30.0001+05:30",
       "1999-12-31T23:59:59.999999-14:00",
       "2000-02-29T00:00:00+01:00",
   };
   for (const char* text : texts) {
      SCOPED_TRACE(text);
      DateTime dt;
      DateTime::Parse(text, dt);
      EXPECT_EQ(DateTime::FormatXml(dt), text);
   }
}

TEST_F(DateTimeTest, MicrosecondsRoundTripThroughUtcAndLocalBreakdown) {
   const int64_t winter = UtcMicroseconds(2026, 1, 15, 8, 20, 30) + 123456;
   const int64_t summer = UtcMicroseconds(2026, 7, 15, 8, 20, 30) + 7;

   DateTime utc(winter, false);
   EXPECT_EQ(DateTime::FormatXml(utc), "2026-01-15T08:20:30.123456Z");
   EXPECT_EQ(utc.weekday, 4);
   EXPECT_EQ(utc.ToMicroseconds(), winter);

   DateTime local(winter, true);
   EXPECT_EQ(DateTime::FormatXml(local), "2026-01-15T09:20:30.123456+01:00");
   EXPECT_EQ(local.zoneOffset, -60);
   EXPECT_EQ(local.daylight, 0);
   EXPECT_EQ(local.ToMicroseconds(), winter);

   DateTime localSummer(summer, true);
   EXPECT_EQ(DateTime::FormatXml(localSummer), "2026-07-15T10:20:30.000007+02:00");
   EXPECT_EQ(localSummer.zoneOffset, -120);
   EXPECT_EQ(localSummer.daylight, 1);
   EXPECT_EQ(localSummer.ToMicroseconds(), summer);

   DateTime parsed;
   DateTime::Parse("2026-03-01T10:20:30+02:00", parsed);
   EXPECT_EQ(parsed.ToMicroseconds(), UtcMicroseconds(2026, 3, 1, 8, 20, 30));
}

TEST_F(DateTimeTest, NowFollowsTheWallClock) {
   int64_t before = static_cast<int64_t>(time(nullptr)) * 1000000;
   int64_t utc = DateTime::UtcNow().ToMicroseconds();
   int64_t local = DateTime::LocalNow().ToMicroseconds();
   int64_t after = (static_cast<int64_t>(time(nullptr)) + 1) * 1000000;
   EXPECT_GE(utc, before);
   EXPECT_LE(utc, after);
   EXPECT_GE(local, before);
   EXPECT_LE(local, after);
}

TEST_F(DateTimeTest, SecondBeforeTheEpochCannotBeConverted) {
   DateTime dt;
   DateTime::Parse("1969-12-31T23:59:59Z", dt);
   EXPECT_THROW(dt.ToMicroseconds(), InvalidArgumentException);
   DateTime::Parse("1970-01-01T00:00:00Z", dt);
   EXPECT_EQ(dt.ToMicroseconds(), 0);
}

TEST_F(DateTimeTest, FormatsClampFieldsOutOfRange) {
   DateTime dt(2026, 3, 1, 10, 20, 30.0, 0);
   dt.hour = 27;
   dt.minute = -4;
   dt.second = 60;
   dt.millisecond = 1500;
   dt.month = 13;
   char date[11];
   char time[13];
   EXPECT_STREQ(DateTime::FormatDate(dt, date), "2026-12-01");
   EXPECT_STREQ(DateTime::FormatTime(dt, time, sizeof time), "23:00:59.999");
   EXPECT_EQ(DateTime::FormatDateTimeMs(dt), "2026-12-01 23:00:59.999");

   struct ZoneCase {
      int32_t offset;
      const char* text;
   };
   const ZoneCase zones[] = {
       {0, "Z"}, {-330, "+05:30"}, {330, "-05:30"}, {-60, "+01:00"}, {1200, "-14:00"},
   };
   for (const ZoneCase& z : zones) {
      dt.zoneOffset = z.offset;
      EXPECT_EQ(DateTime::FormatZone(dt), z.text) << z.offset;
   }
}

TEST_F(DateTimeTest, XmlFractionDropsTrailingZeros) {
   struct Case {
      int32_t millisecond, microsecond;
      const char* fraction;
   };
   const Case cases[] = {
       {120, 0, ".12"},     {0, 100, ".0001"},    {0, 0, ""},  {5, 0, ".005"},
       {999, 1, ".999001"}, {1, 1500, ".001999"}, {0, -3, ""}, {2000, 0, ".999"},
   };
   for (const Case& c : cases) {
      DateTime dt(2026, 3, 1, 10, 20, 30.0, 0);
      dt.millisecond = c.millisecond;
      dt.microsecond = c.microsecond;
      EXPECT_EQ(DateTime::FormatXml(dt), std::string("2026-03-01T10:20:30") + c.fraction + "Z")
          << c.millisecond << " " << c.microsecond;
   }
}

TEST_F(DateTimeTest, TimeIntoSmallBufferLeavesItUntouched) {
   DateTime dt(2026, 3, 1, 10, 20, 30.25, 0);
   char small[12] = "untouched";
   EXPECT_EQ(DateTime::FormatTime(dt, small, sizeof small), small);
   EXPECT_STREQ(small, "untouched");
   EXPECT_EQ(DateTime::FormatTime(dt, nullptr, 20), nullptr);
   char exact[13];
   EXPECT_STREQ(DateTime::FormatTime(dt, exact, sizeof exact), "10:20:30.250");
}

TEST_F(DateTimeTest, ComponentsSplitTheFractionalSeconds) {
   DateTime dt(2026, 3, 1, 10, 20, 30.123456, -120);
   EXPECT_EQ(dt.century, 20);
   EXPECT_EQ(dt.year, 26);
   EXPECT_EQ(dt.second, 30);
   EXPECT_EQ(dt.millisecond, 123);
   EXPECT_EQ(dt.microsecond, 456);
   EXPECT_EQ(dt.weekday, 0);
   EXPECT_EQ(dt.daylight, 0);
   EXPECT_EQ(DateTime::FormatXml(dt), "2026-03-01T10:20:30.123456+02:00");
}

TEST(ComputeWeekday, AgreesWithTheCLibrary) {
   // Every tenth day over four centuries covers leap years, century rules and both sides of
   // the March turn of the formula.
   for (int64_t day = -50000; day < 100000; day += 10) {
      time_t seconds = static_cast<time_t>(day * 86400);
      struct tm tm;
      ASSERT_NE(gmtime_r(&seconds, &tm), nullptr);
      ASSERT_EQ(ComputeWeekday(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), tm.tm_wday)
          << tm.tm_year + 1900 << "-" << tm.tm_mon + 1 << "-" << tm.tm_mday;
   }
}

} // namespace
} // namespace Pelion::System
