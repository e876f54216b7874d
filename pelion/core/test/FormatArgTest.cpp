// Tests of how each kind of formatter argument renders.
#include "pelion/core/FormatArg.h"
#include "pelion/core/Backtrace.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ExceptionBacktraceSettings.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Printable.h"
#include "pelion/core/StringWriter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using Pelion::FormatArg;

class Named : public Pelion::ObjectImpl {
public:
   std::string ToString() const override { return "named"; }
};

class Shouting : public Pelion::Printable {
public:
   void WriteTo(Pelion::Writer& out) const override { out.Write("HELLO", 5); }
};

void RenderTwice(Pelion::Writer& out, const void* value, const void* extra) {
   const int n = **static_cast<const int* const*>(value);
   for (int i = 0; i < 2; ++i) {
      out.Write(static_cast<const char*>(extra), 1);
      out.Write(n == 7 ? "7" : "?", 1);
   }
}

const std::string kWithNul("a\0b", 3);
const Named kNamed;
const Shouting kShouting;
const std::runtime_error kRuntimeError("boom");
const int kSeven = 7;
enum class Colour { Red, Green };

struct Case {
   const char* name;
   FormatArg arg;
   std::string want;
};

const Case kCases[] = {
    {"true", true, "true"},
    {"false", false, "false"},
    {"char", 'x', "x"},
    {"char format", FormatArg('A', "%d"), "65"},
    {"char format sign-extends", FormatArg(static_cast<char>(-1), "%d"), "-1"},
    {"char format cut to its buffer", FormatArg('A', "%05d"), "0006"},
    {"int32 zero", 0, "0"},
    {"int32 one digit", 7, "7"},
    {"int32 negative one digit", -7, "-7"},
    {"int32 min", INT32_MIN, "-2147483648"},
    {"int32 max", INT32_MAX, "2147483647"},
    {"int16", static_cast<int16_t>(-300), "-300"},
    {"int32 format", FormatArg(255, "%x"), "ff"},
    {"enum as its number", Colour::Green, "1"},
    {"uint32 max", UINT32_MAX, "4294967295"},
    {"byte format", FormatArg(static_cast<uint8_t>(0xab), "%02x"), "ab"},
    {"int64 min", INT64_MIN, "-9223372036854775808"},
    {"int64 max", INT64_MAX, "9223372036854775807"},
    {"int64 format", FormatArg(int64_t{1} << 40, "%Lx"), "10000000000"},
    {"uint64 max", UINT64_MAX, "18446744073709551615"},
    {"uint64 format", FormatArg(uint64_t{UINT64_MAX}, "%Lu"), "18446744073709551615"},
    {"c string", "abc", "abc"},
    {"null c string", static_cast<const char*>(nullptr), "(null)"},
    {"std string with NUL", kWithNul, std::string("a\0b", 3)},
    {"object", kNamed, "named"},
    {"null object", static_cast<const Pelion::Object*>(nullptr), "(null)"},
    {"pointer keeps leading zeros", reinterpret_cast<const void*>(0x1234), "00001234"},
    {"null pointer", static_cast<const void*>(nullptr), "00000000"},
    {"wide pointer", reinterpret_cast<const void*>(0xdeadbeef12ULL), "deadbeef12"},
    {"pointer format", FormatArg(reinterpret_cast<const void*>(0xab), "%p"), "000000AB"},
    {"float", 1.5f, "1.500000"},
    {"float format", FormatArg(0.5f, "%.2f"), "0.50"},
    {"double", 0.1, "0.1"},
    {"double six digits", 1234567.0, "1.23457e+06"},
    {"double format", FormatArg(3.14159, "%.3f"), "3.142"},
    {"printable", kShouting, "HELLO"},
    {"exception", kRuntimeError, std::string(typeid(std::runtime_error).name()) + "(boom)"},
    {"null exception", static_cast<const std::exception*>(nullptr), "(null)"},
    {"callback", FormatArg(&RenderTwice, &kSeven, "="), "=7=7"},
};

TEST(FormatArg, RendersEachKind) {
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.arg.ToString(), c.want);
   }
}

TEST(FormatArg, AppendsAndReplaces) {
   std::string text = "x=";
   FormatArg(42).AppendTo(text);
   EXPECT_EQ(text, "x=42");
   FormatArg(7).ToString(text);
   EXPECT_EQ(text, "7");

   Pelion::Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   FormatArg("ab").Write(*writer);
   FormatArg(true).Write(*writer);
   EXPECT_EQ(writer->GetString(), "abtrue");
}

TEST(FormatArg, DateTimeUsesItsSchemaText) {
   const Pelion::System::DateTime dt(2026, 1, 2, 3, 4, 5.25, -60);
   EXPECT_EQ(FormatArg::FromDateTime(dt).ToString(), Pelion::System::DateTime::FormatXml(dt));
   EXPECT_EQ(FormatArg::FromDateTime(dt).ToString(), "2026-01-02T03:04:05.25+01:00");
}

// A stack of made-up frames whose text names the range it was asked for.
class FakeBacktrace : public Pelion::ObjectImpl, public Pelion::System::Backtrace {
public:
   explicit FakeBacktrace(const std::vector<uintptr_t>& addresses) {
      frames.frameCount = static_cast<int32_t>(addresses.size());
      for (size_t i = 0; i < addresses.size(); ++i) {
         frames.addresses[i] = reinterpret_cast<void*>(addresses[i]);
      }
   }
   const Frames& GetFrames() const override { return frames; }
   void Format(std::string& out, int32_t symbolMode, int32_t first, int32_t count,
               int32_t style) const override {
      out += "frames " + std::to_string(first) + "+" + std::to_string(count) + " symbols " +
             std::to_string(symbolMode) + " style " + std::to_string(style);
   }

private:
   Frames frames;
};

class TracedException : public Pelion::Exception {
public:
   TracedException(const std::vector<uintptr_t>& addresses)
       : Pelion::Exception("traced"), backtrace(new FakeBacktrace(addresses)) {}
   Pelion::System::Backtrace* GetBacktrace() const noexcept override { return backtrace.Get(); }

private:
   Pelion::Ref<FakeBacktrace> backtrace;
};

class BacktraceSettings : public testing::Test {
protected:
   ~BacktraceSettings() override { Pelion::SetExceptionBacktraceSettings({}); }
   void Set(int32_t limit, const std::vector<uintptr_t>& machinery) {
      Pelion::ExceptionBacktraceSettings settings;
      settings.frameLimit = limit;
      for (uintptr_t frame : machinery) {
         settings.machineryFrames.push_back(reinterpret_cast<void*>(frame));
      }
      Pelion::SetExceptionBacktraceSettings(settings);
   }
};

TEST_F(BacktraceSettings, LeavesOutTheFramesOfTheExceptionMachinery) {
   const TracedException e({0x10, 0x20, 0x30, 0x40, 0x50});
   const std::string head = std::string(typeid(TracedException).name()) + "(traced)\n";
   struct Skip {
      std::vector<uintptr_t> machinery;
      int32_t limit;
      const char* want;
   };
   const Skip skips[] = {
       {{}, 64, "frames 0+64 symbols 2 style 2"},
       {{0x10, 0x20, 0x30}, 64, "frames 3+64 symbols 2 style 2"},
       // The longest recorded prefix whose last frame matches wins.
       {{0x10, 0x20, 0x99}, 64, "frames 2+64 symbols 2 style 2"},
       {{0x99, 0x98}, 64, "frames 0+64 symbols 2 style 2"},
       // A recorded list longer than the stack never matches past its end.
       {{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, 3, "frames 5+3 symbols 2 style 2"},
   };
   for (const Skip& s : skips) {
      SCOPED_TRACE(s.want);
      Set(s.limit, s.machinery);
      EXPECT_EQ(FormatArg::WithBacktrace(&e).ToString(), head + s.want);
   }
}

TEST_F(BacktraceSettings, WithoutALimitMatchesThePlainExceptionKind) {
   Set(0, {});
   const TracedException traced({0x10});
   EXPECT_EQ(FormatArg::WithBacktrace(&traced).ToString(), FormatArg(traced).ToString());
   EXPECT_EQ(FormatArg::WithBacktrace(nullptr).ToString(), "(null)");
}

TEST_F(BacktraceSettings, ShowsARealBacktraceInCompactForm) {
   Set(64, {});
   const Pelion::InvalidStateException e;
   ASSERT_NE(e.GetBacktrace(), nullptr);
   std::string compact;
   e.GetBacktrace()->Format(compact, 2, 0, 64, 2);
   EXPECT_EQ(FormatArg::WithBacktrace(&e).ToString(), FormatArg(e).ToString() + "\n" + compact);
}

} // namespace
