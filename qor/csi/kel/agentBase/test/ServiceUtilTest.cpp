// The error-rate limiter, the string codec and the small helpers.
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/agentBase/LogErrorEntry.h"
#include "qor/csi/kel/agentBase/StringCodec.h"

#include "pelion/core/StringWriter.h"
#include "pelion/main/XmlConfig.h"
#include "qor/common/QorConfig.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <typeinfo>
#include <vector>

namespace {

// Each test gives a helper fixed input and compares the exact result. The limiter takes its time
// as an argument, so its window passes without waiting. The codec runs on string streams, with
// good and with broken input. The configuration test puts its own configuration into QorConfig and
// sets the former one again at its end, and the tests of failing calls capture the log to check
// the message.
constexpr uint64_t kSecond = 1000000;

TEST(LogErrorEntry, SuppressesPastTheCountAndSummarisesOncePerWindow) {
   LogErrorEntry::Map map;
   std::vector<std::string> lines;
   for (uint64_t second = 1; second <= 14; ++second) {
      std::string prefix;
      if (LogErrorEntry::ShouldLog(map, "k", 3, 10 * kSecond, second * kSecond, prefix)) {
         lines.push_back(std::to_string(second) + ":" + prefix);
      }
   }
   // The calls at 4 to 13 are held back. The one at 14 comes 11 s after the last line, logged at
   // 3, and so is the first past the 10 s window; its prefix counts the calls from 4 to 14, itself
   // included.
   EXPECT_EQ(lines, (std::vector<std::string>{"1:", "2:", "3:", "14:[11 times] "}));

   // A pause longer than the window starts again without a prefix; other keys are apart.
   std::string prefix;
   // 30 is 16 s after the last logged call.
   EXPECT_TRUE(LogErrorEntry::ShouldLog(map, "k", 3, 10 * kSecond, 30 * kSecond, prefix));
   EXPECT_EQ(prefix, "");
   EXPECT_TRUE(LogErrorEntry::ShouldLog(map, "other", 3, 10 * kSecond, 30 * kSecond, prefix));
   // The count of "k" began again at the call at 30, and the call for "other" did not add to it.
   EXPECT_EQ(map.at("k")->count, 1u);
}

TEST(StringCodec, WritesAndReadsLengthPrefixedText) {
   std::stringstream stream;
   Csi::WriteString("host-12", stream);
   Csi::WriteString("", stream);
   Csi::WriteString("a b", stream);
   // Each text is its length, a space and its content, with nothing between texts: "7 host-12", "0
   // " and "3 a b". The 0 straight after host-12 is the length of the empty text.
   EXPECT_EQ(stream.str(), "7 host-120 3 a b");
   std::string out;
   ASSERT_TRUE(Csi::ReadString(stream, out));
   EXPECT_EQ(out, "host-12");
   ASSERT_TRUE(Csi::ReadString(stream, out));
   EXPECT_EQ(out, "");
   ASSERT_TRUE(Csi::ReadString(stream, out));
   EXPECT_EQ(out, "a b");
}

TEST(StringCodec, ReadRefusesBadLengthsAndShortContent) {
   {
      std::istringstream stream("0 ");
      std::string out = "x";
      ASSERT_TRUE(Csi::ReadString(stream, out));
      EXPECT_EQ(out, "");
      // Reading an empty text leaves the space after its length in the stream; the round trip
      // above shows that the next read copes with it.
      EXPECT_EQ(stream.get(), ' ');
   }
   {
      // The explicit size of 7 keeps the embedded null in the input. The length of 5 covers "ab",
      // the null and "cd", but the result stops at the null.
      std::istringstream stream(std::string("5 ab\0cd", 7));
      std::string out;
      ASSERT_TRUE(Csi::ReadString(stream, out));
      EXPECT_EQ(out, "ab");
   }
   // The first three fail on the length itself: too large, negative, not a number. The last has a
   // good length but only 3 of its 5 characters.
   const struct {
      const char* input;
      const char* message;
   } failures[] = {
       {"2049 x", "[Csi::ReadString] Invalid string\n"},
       {"-1 x", "[Csi::ReadString] Invalid string\n"},
       {"abc", "[Csi::ReadString] Invalid string\n"},
       {"5 abc", "[Csi::ReadString] Invalid string content"},
   };
   for (const auto& c : failures) {
      KelTest::DefaultLogCapture capture;
      std::istringstream stream(c.input);
      std::string out = "unchanged";
      EXPECT_FALSE(Csi::ReadString(stream, out)) << c.input;
      EXPECT_EQ(out, "unchanged");
      // The newline in the first three messages keeps them from matching "Invalid string content".
      EXPECT_NE(capture.Text().find(c.message), std::string::npos) << c.input << capture.Text();
   }
}

TEST(UpdateFromConfig, ReReadsTheOptionTimesTheMultiplier) {
   std::string text = "<ConfigRoot><kel><pollInterval>3</pollInterval><bad>x</bad></kel>"
                      "</ConfigRoot>";
   Pelion::Ref<Pelion::Service::Config> config;
   Pelion::Service::CreateXmlConfigFromString(&text, config);
   config->Load();
   Pelion::Service::Config* previous = QorConfig::SetConfig(config.Get());
   int64_t value = 0;
   // The option holds 3, and 3 * 1000000 gives 3000000.
   Csi::UpdateFromConfig("kel.pollInterval", 1, 1000000, value);
   EXPECT_EQ(value, 3000000);
   Csi::UpdateFromConfig("kel.missing", 4, value);
   EXPECT_EQ(value, 4);
   // A bad value reads as the default.
   Csi::UpdateFromConfig("kel.bad", 9, 2, value);
   // The multiplier applies to the default as well: 9 * 2 = 18.
   EXPECT_EQ(value, 18);
   // With no configuration set, the next call logs an error and leaves the value at 18.
   QorConfig::SetConfig(nullptr);
   {
      KelTest::DefaultLogCapture capture;
      Csi::UpdateFromConfig("kel.pollInterval", 1, value);
      EXPECT_EQ(value, 18);
      EXPECT_NE(capture.Text().find("[Csi::UpdateFromConfig] Error setting kel.pollInterval"),
                std::string::npos)
          << capture.Text();
   }
   QorConfig::SetConfig(previous);
}

TEST(CsiPaths, DatastoreDirectoryAndPlyxPaths) {
   EXPECT_EQ(Csi::GetDatastorePath("/orfs/volumes/ds1/vm/vm.tpx"), "/orfs/volumes/ds1");
   EXPECT_EQ(Csi::GetDatastorePath("/orfs/volumes/ds1"), "/orfs/volumes/ds1");
   // A path outside the volumes folder comes back unchanged.
   EXPECT_EQ(Csi::GetDatastorePath("/short/a"), "/short/a");
   EXPECT_EQ(Csi::GetDirName("/a/b/c"), "/a/b");
   EXPECT_EQ(Csi::GetDirName("name"), "name");
   EXPECT_TRUE(Csi::IsPlyxPath("/orfs/volumes/plyx:1234/x"));
   // The prefix counts at the start of the volume's name, not further down the path.
   EXPECT_FALSE(Csi::IsPlyxPath("/orfs/volumes/ds1/plyx:"));
}

TEST(CsiText, VersionsNumbersAndDemangledNames) {
   // The parts are packed as first * 65536 + second * 256 + third, so "5.1.2" is 327680 + 256 + 2
   // = 327938. Missing parts count as 0, while an empty text reads as 255 in the first place.
   EXPECT_EQ(Csi::ParseVersion("5.1.2"), 5u * 65536 + 256 + 2);
   EXPECT_EQ(Csi::ParseVersion("6"), 6u * 65536);
   EXPECT_EQ(Csi::ParseVersion(""), 255u * 65536);
   // INT64_MIN has no positive counterpart in int64_t, so code that negated it before writing the
   // digits would overflow.
   EXPECT_EQ(Csi::FormatInt64(INT64_MIN), "-9223372036854775808");
   std::string text = "a";
   Csi::AppendIf(text, "b", false);
   Csi::AppendIf(text, "c", true);
   EXPECT_EQ(text, "ac");

   const struct {
      const char* mangled;
      const char* want;
   } names[] = {
       {typeid(LogErrorEntry).name(), "LogErrorEntry"},
       {nullptr, "(Demangle: null symbol)"},
       {"_Z", "(Demangle: invalid mangled name)"},
   };
   for (const auto& c : names) {
      Pelion::Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      Csi::WriteDemangledName(*writer, c.mangled);
      EXPECT_EQ(writer->GetString(), c.want);
   }
   EXPECT_EQ(Csi::GetLogger("KEL")->GetName(), "KEL");
   EXPECT_NE(Csi::ThreadRandom32(), Csi::ThreadRandom32());
}

} // namespace
