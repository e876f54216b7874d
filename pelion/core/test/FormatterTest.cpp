// Tests of the "%1".."%9" template engine and its three entry points.
#include "pelion/core/Formatter.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/StringWriter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Pelion::FormatArg;
using Pelion::FormatString;

TEST(Formatter, PlaceholdersAndEscapes) {
   struct Case {
      const char* format;
      std::string want;
   };
   // Arguments: "x", 2, "y".
   const Case cases[] = {
       {"a%1b", "axb"},
       {"%2-%1", "2-x"},
       {"%1%1%3", "xxy"},
       {"100%%", "100%"},
       {"%%1", "%1"},
       {"end%", "end"},
       {"%0 %a %", "%0 %a "},
       {"%10", "x0"},
       {"no placeholders", "no placeholders"},
       {"", ""},
       // Beyond the arguments given: written as it stands.
       {"%1 %4 %9", "x %4 %9"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.format);
      EXPECT_EQ(FormatString(c.format, "x", 2, "y"), c.want);
   }
}

TEST(Formatter, NullStringStandsAsNull) {
   EXPECT_EQ(FormatString("[%1]", static_cast<const char*>(nullptr)), "[(null)]");
}

TEST(Formatter, SurplusArgumentsAreNotRendered) {
   class Counted : public Pelion::ObjectImpl {
   public:
      std::string ToString() const override {
         ++calls;
         return "c";
      }
      mutable int calls = 0;
   };
   Counted unused;
   EXPECT_EQ(FormatString("%1", 1, unused, 3), "1");
   EXPECT_EQ(unused.calls, 0);
}

TEST(Formatter, TakesAllNineArguments) {
   EXPECT_EQ(FormatString("%9%8%7%6%5%4%3%2%1", 1, 2, 3, 4, 5, 6, 7, 8, 9), "987654321");
   EXPECT_EQ(FormatString("%1 %2", FormatArg(255, "%04x"), true), "00ff true");
}

// Records every Write call; can be told to fail on one of them.
class RecordingWriter : public Pelion::ObjectImpl, public Pelion::Writer {
public:
   void Write(const void* data, int32_t length) override {
      if (static_cast<int>(calls.size()) == failAt) {
         throw Pelion::IOException("refused");
      }
      calls.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
   }
   void Close() override {}

   std::vector<std::string> calls;
   int failAt = -1;
};

TEST(Formatter, WritesEachLiteralRunInOneCall) {
   RecordingWriter out;
   Pelion::Format(out, "ab%1cd%%e", 42);
   EXPECT_EQ(out.calls, (std::vector<std::string>{"ab", "42", "cd", "%", "e"}));
}

TEST(Formatter, FailuresPropagateAndKeepWhatWasWritten) {
   RecordingWriter out;
   out.failAt = 1;
   EXPECT_THROW(Pelion::Format(out, "ab%1cd", 42), Pelion::IOException);
   EXPECT_EQ(out.calls, std::vector<std::string>{"ab"});

   class Failing : public Pelion::ObjectImpl {
   public:
      std::string ToString() const override { throw std::runtime_error("no text"); }
   };
   Failing failing;
   std::string text = "kept ";
   // Object::ToString promises not to throw, but the formatter must not hide it if it does.
   EXPECT_THROW(Pelion::FormatInto(text, "a%1b", static_cast<const Pelion::Object&>(failing)),
                std::runtime_error);
   EXPECT_EQ(text, "kept a");
}

TEST(Formatter, EntryPointsAgree) {
   std::string into = "prefix:";
   Pelion::FormatInto(into, "%1/%2", "a", 1.5);
   EXPECT_EQ(into, "prefix:a/1.5");

   Pelion::Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   Pelion::Format(*writer, "%1/%2", "a", 1.5);
   EXPECT_EQ(writer->GetString(), "a/1.5");

   EXPECT_EQ(FormatString("%1/%2", "a", 1.5), "a/1.5");
}

TEST(Formatter, ObjectsThroughReferencesAndPointers) {
   Pelion::Ref<Pelion::StringWriter> held = Pelion::NewStringWriter();
   held->Write("inner", 5);
   const Pelion::Ref<Pelion::StringWriter> none;
   EXPECT_EQ(FormatString("%1 %2 %3", held, held.Get(), none), "inner inner (null)");
}

} // namespace
