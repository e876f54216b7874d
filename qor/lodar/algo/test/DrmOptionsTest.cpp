// Tests of the option tables, setting by name, the dump file name and the options record.
#include "qor/lodar/algo/drmOptions.h"
#include "qor/lodar/algo/drmOptionsTable.h"

#include "qor/lodar/algo/test/DumpTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace Lodar;
using LodarTest::DumpText;
using LodarTest::TextFile;

// Walks the whole table, so a new row is tested without any change here. Result 0 means stored. A
// value out of range gives 3 from SetIntOption but 2 from SetOption.
TEST(DrmOptions, EveryIntegerOptionDefaultBoundsAndRefusal) {
   for (int i = 0; i < kDrmNumIntOptions; ++i) {
      const IntOptionInfo& info = kIntOptions[i];
      SCOPED_TRACE(info.name);
      DrmOptions options("");
      EXPECT_EQ(options.GetIntOption(i), info.defaultValue);
      // An entry's position has to equal its index in the table.
      EXPECT_EQ(options._intOpts[i].position, i);
      EXPECT_EQ(options.SetOption(info.name, std::to_string(info.minimum)), 0);
      EXPECT_EQ(options.GetIntOption(i), info.minimum);
      EXPECT_EQ(options.SetIntOption(info.name, std::to_string(info.maximum)), 0);
      EXPECT_EQ(options.GetIntOption(i), info.maximum);
      // The sum is formed in 64 bits because a 32-bit one could overflow. A maximum of INT32_MAX
      // is left out: text above it is clamped to INT32_MAX, as the number cases below show, and
      // would be accepted.
      if (info.maximum < INT32_MAX) {
         EXPECT_EQ(options.SetIntOption(info.name, std::to_string(int64_t{info.maximum} + 1)), 3);
         EXPECT_EQ(options.SetOption(info.name, std::to_string(int64_t{info.maximum} + 1)), 2);
         EXPECT_EQ(options.GetIntOption(i), info.maximum);
      }
      if (info.minimum > INT32_MIN) {
         EXPECT_EQ(options.SetOption(info.name, std::to_string(int64_t{info.minimum} - 1)), 2);
         // The refused value leaves the maximum stored earlier in this pass.
         EXPECT_EQ(options.GetIntOption(i), info.maximum);
      }
      // A typed setter searches its own table, so the name of an integer option is unknown to
      // SetBoolOption and gives 2, although "1" is a valid value.
      EXPECT_EQ(options.SetBoolOption(info.name, "1"), 2);
   }
}

TEST(DrmOptions, EveryBooleanOption) {
   for (int i = 0; i < kDrmNumBoolOptions; ++i) {
      const BoolOptionInfo& info = kBoolOptions[i];
      SCOPED_TRACE(info.name);
      DrmOptions options("");
      EXPECT_EQ(options.GetBoolOption(i), info.defaultValue);
      // The text is chosen to be the opposite of the default, so that the change can be seen. Any
      // non-zero number such as "7" means true.
      EXPECT_EQ(options.SetOption(info.name, info.defaultValue ? "0" : "7"), 0);
      EXPECT_EQ(options.GetBoolOption(i), !info.defaultValue);
      // Words are not accepted as booleans. The same refusal is reported as 2 by SetOption and as
      // 3 by SetBoolOption.
      EXPECT_EQ(options.SetOption(info.name, "true"), 2);
      EXPECT_EQ(options.SetBoolOption(info.name, "true"), 3);
      EXPECT_EQ(options.GetBoolOption(i), !info.defaultValue);
      EXPECT_EQ(options.SetIntOption(info.name, "1"), 2);
   }
}

// An enumerated option is set by the text of a value but stored as that value's index in
// info.values.
TEST(DrmOptions, EveryEnumeratedOption) {
   for (int i = 0; i < kDrmNumEnumOptions; ++i) {
      const EnumOptionInfo& info = kEnumOptions[i];
      SCOPED_TRACE(info.name);
      DrmOptions options("");
      EXPECT_EQ(options.GetEnumOption(i), info.defaultValue);
      for (int32_t v = 0; v < info.numValues; ++v) {
         EXPECT_EQ(options.SetOption(info.name, info.values[v]), 0);
         EXPECT_EQ(options.GetEnumOption(i), v);
      }
      // Matching is case-sensitive, so a lower-cased copy of a valid name has to be refused.
      std::string lower = info.values[0];
      for (char& c : lower) {
         c = static_cast<char>(std::tolower(c));
      }
      EXPECT_EQ(options.SetOption(info.name, lower), 2);
      EXPECT_EQ(options.SetEnumOption(info.name, lower), 3);
      EXPECT_EQ(options.SetEnumOption(info.name, ""), 3);
      // The loop above ended on the last value, and none of the three refusals may have replaced
      // it.
      EXPECT_EQ(options.GetEnumOption(i), info.numValues - 1);
   }
}

TEST(DrmOptions, NumberParsing) {
   struct Case {
      const char* name;
      const char* value;
      int32_t result;
      int32_t stored;
   };
   // The last column is the value expected after the call, which for a refused text is the
   // option's default, such as 20 for DumpSpace. A prefix selects the base, so "0x10" is 16 and
   // "010" is 8. A leading blank is skipped while a trailing one is refused.
   const Case kCases[] = {
       {"DumpSpace", "5", 0, 5},
       {"DumpSpace", "0x10", 0, 16},
       {"DumpSpace", "010", 0, 8},
       {"DumpSpace", " 5", 0, 5},
       {"DumpSpace", "5 ", 2, 20},
       {"DumpSpace", "", 2, 20},
       {"DumpSpace", "-", 2, 20},
       {"DumpSpace", "99999999999", 0, 2147483647},
       {"DumpSpace", "-99999999999", 2, 20},
       {"dumpSpace", "5", 2, 20},
       {"MaxFtVmsPerHost", "-1", 0, -1},
       {"MaxFtVmsPerHost", "513", 2, 4},
       {"CpuActivePctThresh", "79", 2, 125},
       {"NoSuchOption", "1", 2, 0},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + "=" + c.value);
      // New options for each case keep a value stored by one case from hiding a refusal in the
      // next.
      DrmOptions options("");
      EXPECT_EQ(options.SetOption(c.name, c.value), c.result);
      if (std::string(c.name) == "DumpSpace") {
         EXPECT_EQ(options.GetIntOption(kOptDumpSpace), c.stored);
      } else if (std::string(c.name) == "MaxFtVmsPerHost") {
         EXPECT_EQ(options.GetIntOption(kOptMaxFtVmsPerHost), c.stored);
      } else if (std::string(c.name) == "CpuActivePctThresh") {
         EXPECT_EQ(options.GetIntOption(11), c.stored);
      }
   }
   DrmOptions options("");
   EXPECT_EQ(options.SetIntOption("DumpSpace", ""), 3);
   // The value is parsed before the name is looked up: an unknown name with an empty value gives
   // 3, not the 2 that "NoSuchOption" gets with a valid number.
   EXPECT_EQ(options.SetIntOption("Nope", ""), 3);
   EXPECT_EQ(options.SetOption("DrmdumpMapVm", "1"), 0);
   EXPECT_TRUE(options.GetBoolOption(kOptDrmdumpMapVm));
   EXPECT_EQ(options.SetOption("GoodnessMetric", "JAIN"), 0);
   EXPECT_EQ(options.GetEnumOption(0), 0);
}

// The number is divided by 1000, dropping the remainder, and padded with zeros to ten digits: 999
// becomes 0000000000. Longer results are not cut, as the thirteen digits in the last case show. An
// empty directory still leaves the slash in front.
TEST(DrmOptions, DumpFileName) {
   EXPECT_EQ(DrmOptions("/var/dump").GetDumpFileName(999, "mapVm"),
             "/var/dump/0000000000-mapVm.dump");
   EXPECT_EQ(DrmOptions("").GetDumpFileName(0, "mapVm"), "/0000000000-mapVm.dump");
   EXPECT_EQ(DrmOptions("d").GetDumpFileName(1234567890123456ull, "x"), "d/1234567890123-x.dump");
}

TEST(DrmOptions, RecordRoundTrip) {
   DrmOptions options("");
   const std::string fresh = DumpText([&](FILE* f) { options.Dump(f); });
   // The first 37 characters cover the heading with its count and the first two entries, each
   // written as position and value.
   EXPECT_EQ(fresh.substr(0, 37), "DrmOptions::_intOpts\t84\n0\t100\n1\t1000\n");
   EXPECT_NE(fresh.find("DrmOptions::_boolOpts\t40\n0\t0\n1\t1\n"), std::string::npos);
   // Enumerated entries take a further line for their text, which is empty in new options.
   EXPECT_NE(fresh.find("DrmOptions::_enumOpts\t4\n0\t1\nEMPTY_STRING\n1\t0\nEMPTY_STRING\n"
                        "2\t3\nEMPTY_STRING\n3\t1\nEMPTY_STRING\n"),
             std::string::npos);

   options.SetOption("DumpSpace", "-1");
   options.SetOption("Power", "1");
   options.SetOption("GoodnessMetric", "FREE");
   options._enumOpts[2].text = "kept";
   const std::string text = DumpText([&](FILE* f) { options.Dump(f); });
   DrmOptions back("");
   TextFile file(text);
   back.Load(file);
   // Dumping the loaded copy again compares every entry of the record at once.
   EXPECT_EQ(DumpText([&](FILE* f) { back.Dump(f); }), text);
   EXPECT_EQ(back.GetIntOption(kOptDumpSpace), -1);
   EXPECT_EQ(back._enumOpts[2].text, "kept");
}

// Load takes numbers as they stand in the record and does not go through the setters. The counts
// differ from the table sizes on purpose: two integer entries leave option 2 at its default of 5,
// and nine enumerated entries meet a table of four.
TEST(DrmOptions, LoadStoresAsReadAndStaysInItsTables) {
   DrmOptions options("");
   std::string text = "DrmOptions::_intOpts\t2\n0\t5000\n1\t-9\n"
                      "DrmOptions::_boolOpts\t1\n0\t3\n"
                      "DrmOptions::_enumOpts\t9\n";
   for (int i = 0; i < 9; ++i) {
      text += "7\t9\nEMPTY_STRING\n";
   }
   TextFile file(text);
   options.Load(file);
   EXPECT_EQ(options.GetIntOption(0), 5000);
   EXPECT_EQ(options.GetIntOption(1), -9);
   EXPECT_EQ(options.GetIntOption(2), 5);
   EXPECT_TRUE(options.GetBoolOption(0));
   EXPECT_EQ(options.GetEnumOption(3), 9);
   // Entries fill the table in the order they are read. The fourth goes to slot 3 although it
   // carries position 7, and that 7 is stored as read.
   EXPECT_EQ(options._enumOpts[3].position, 7);
}

} // namespace
