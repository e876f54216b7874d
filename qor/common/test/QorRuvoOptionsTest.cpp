// The HA advanced-option table and its cluster-level and per-VM parsers.
#include "qor/common/QorRuvoOptions.h"

#include "gen/tovan/option/OptionValue.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "qor/common/QorLoggers.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pelion::Ref;
using QorRuvo::ClusterAdvancedSettings;

// Checks how advanced options given as key and text pairs are matched against the option table,
// validated and turned into settings. List builds the input, and Parse runs it through the cluster
// parser into new settings, while refused pairs gather in a map the test owns. The per-VM parser
// takes the same kind of list but writes to separate outputs and reports refusals by throwing.
// Many checks read the captured log, because it carries the reason for a refusal.
class QorRuvoOptionsTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      // The message for an accepted option is looked up in the log as well, so the logger must
      // pass verbose messages.
      QorGetModuleLogger("qorRuvo")->level = Pelion::Service::kLogVerbose;
   }

   // Options carry their value as a boxed object of any kind, and the parsers expect a boxed
   // string even for numbers and booleans.
   static Ref<Ostra::Any> Text(const std::string& value) {
      return Ostra::Primitive<std::string>::Create(value);
   }

   // Order and repeated keys are kept as given. Several tests depend on which of two equal keys
   // comes first, which a map as input would lose.
   static Ref<QorRuvo::OptionList>
   List(const std::vector<std::pair<std::string, std::string>>& pairs) {
      Ref<QorRuvo::OptionList> list(new QorRuvo::OptionList());
      for (const auto& [key, value] : pairs) {
         Ref<Tovan::Option::OptionValue> option(new Tovan::Option::OptionValue());
         option->SetKey(key);
         option->SetValue(Text(value).Get());
         list->Append(option.Get());
      }
      return list;
   }

   static ClusterAdvancedSettings
   Parse(const std::vector<std::pair<std::string, std::string>>& pairs,
         QorRuvo::OptionFailures& failures) {
      ClusterAdvancedSettings settings;
      // The temporary list lives until the end of this statement, so the raw pointer stays valid
      // for the whole call.
      QorRuvo::ParseClusterAdvancedSettings(List(pairs).Get(), settings, failures);
      return settings;
   }

   KelTest::DefaultLogCapture capture;
};

TEST_F(QorRuvoOptionsTest, TableRowsAreConsistentAndEndWithNoOption) {
   size_t rows = 0;
   // A null name ends the table, so the walk needs no separate length.
   for (const QorRuvo::OptionDescriptor* row = QorRuvo::OptionTable; row->name != nullptr;
        ++row, ++rows) {
      SCOPED_TRACE(row->name);
      EXPECT_EQ(std::strncmp(row->name, "ruvo.", 5), 0);
      // A nonzero length marks a row matched by prefix and has to span its whole name, as 12 does
      // for "ruvo.config.". Renaming such a row without updating the length fails here.
      if (row->prefixLength != 0) {
         EXPECT_EQ(size_t(row->prefixLength), std::strlen(row->name));
      }
   }
   // Adding or removing a row means changing this number, and also the id 57 that the unrecognized
   // keys expect further down. The loop stopped at the terminator, so rows is its index.
   EXPECT_EQ(rows, 57u);
   EXPECT_EQ(QorRuvo::OptionTable[rows].id, QorRuvo::kNoOptionId);
}

// Every option row: one valid value, then the invalid forms with the exact error text.
TEST_F(QorRuvoOptionsTest, EachOptionAcceptsItsRangeAndRejectsWithItsText) {
   struct Case {
      std::string key;
      std::string value;
      bool accepted;
      std::string message; // the error for a rejection
   };
   // These 19 names, the 32 integer rows, the 5 free-text names and the restart priority together
   // make up the 57 rows of the table. A new option needs an entry in one of these groups, or
   // nothing here tests it.
   const char* kBools[] = {"ruvo.useDefaultIsolationAddress",
                           "ruvo.powerOffOnIsolation",
                           "ruvo.respectVmVmAntiAffinityRules",
                           "ruvo.treatVmVmAntiAffinityAsSoft",
                           "ruvo.respectVmVmAffinityRules",
                           "ruvo.respectVmHostSoftAffinityRules",
                           "ruvo.respectVmHostSoftAntiAffinityRules",
                           "ruvo.vmFailoverEnabled",
                           "ruvo.waitForDumpOnGosCrash",
                           "ruvo.enableTiviqSupport",
                           "ruvo.allowLumoNetworks",
                           "ruvo.ignoreRedundantNetWarning",
                           "ruvo.bypassNetCompatCheck",
                           "ruvo.sim.enabled",
                           "ruvo.reregisterRestartDisabledVMs",
                           "ruvo.includeFTcomplianceChecks",
                           "ruvo.ignoreInsufficientHbDatastore",
                           "ruvo.metroHAEnabled",
                           "ruvo.maskCleanShutdownEnabled"};
   // Both limits are inclusive. A maximum of -1 stands for no upper limit, while a minimum of -1
   // is a real bound, so -1 is accepted there and -2 is not.
   struct IntRow {
      const char* key;
      int32_t minimum;
      int32_t maximum;
   };
   const IntRow kInts[] = {
       {"ruvo.isolationShutdownTimeout", 0, -1},
       {"ruvo.perHostVMLimit", 0, -1},
       {"ruvo.perHostConcurrentFailoversLimit", -1, -1},
       {"ruvo.maxvmrestartcount", -1, -1},
       {"ruvo.maxvmrestartperiod", -1, -1},
       {"ruvo.maxftvmrestartcount", -1, -1},
       {"ruvo.failureInterval", 30, -1},
       {"ruvo.maxFailures", 1, -1},
       {"ruvo.maxFailureWindow", -1, -1},
       {"ruvo.minUptime", -1, -1},
       {"ruvo.appMonFailureInterval", 0, -1},
       {"ruvo.iostatsInterval", 0, -1},
       {"ruvo.tiviqPollTimeout", 0, -1},
       {"ruvo.vmMemoryMinMB", 0, -1},
       {"ruvo.vmCpuMinMHz", 0, -1},
       {"ruvo.slotCpuInMHz", 0, -1},
       {"ruvo.slotMemInMB", 0, -1},
       {"ruvo.sim.sendInterval", 0, 60},
       {"ruvo.sim.numVms", 0, -1},
       {"ruvo.sim.powerOpsPerMinute", 0, -1},
       {"ruvo.sim.resourceOpsPerMinute", 0, -1},
       {"ruvo.vmcp.maxResets", 0, -1},
       {"ruvo.vmcp.maxTerminates", 0, -1},
       {"ruvo.vmcp.terminateRetryIntervalSec", 0, -1},
       {"ruvo.vmcp.reservationRequestRetryIntervalSec", 0, -1},
       {"ruvo.maxFtVmsPerHost", -1, 512},
       {"ruvo.maxFtVcpusPerHost", -1, 512},
       {"ruvo.heartbeatDsPerHost", 0, 5},
       {"ruvo.placement.DumpSpace", 0, 50},
       {"ruvo.placement.LimitVMsPerQueltHost", 0, 2147483647},
       {"ruvo.placement.FakeVmCpuMhz", 0, 2147483647},
       {"ruvo.maxWfuObjectUpdates", 1, -1},
   };

   std::vector<Case> cases;
   auto add = [&](const std::string& key, const std::string& value, bool accepted,
                  const std::string& message) {
      cases.push_back({key, value, accepted, message});
   };
   for (const char* key : kBools) {
      const std::string bad = std::string("[QorRuvo] Invalid bool value for ") + key + ": ";
      // Letter case is ignored for booleans, but only the words true and false count: "1" and
      // "yes" are refused.
      add(key, "TRUE", true, "");
      add(key, "False", true, "");
      add(key, "1", false, bad + "1");
      add(key, "yes", false, bad + "yes");
      add(key, "", false, bad);
   }
   for (const IntRow& row : kInts) {
      const std::string bad = std::string("[QorRuvo] Invalid int value for ") + row.key + ": ";
      // One below the minimum must fail: 29 for a minimum of 30, or -2 for -1. The subtraction is
      // done in 64 bits so that it could not overflow whatever minimum a row has.
      const std::string low = std::to_string(int64_t(row.minimum) - 1);
      add(row.key, std::to_string(row.minimum), true, "");
      add(row.key, low, false, bad + low);
      if (row.maximum != -1) {
         add(row.key, std::to_string(row.maximum), true, "");
         // For a maximum of 60 the value 61 is tried. With the largest 32-bit value as maximum,
         // adding one would overflow in the test itself, so no case above the range is made.
         if (row.maximum < 2147483647) {
            const std::string high = std::to_string(row.maximum + 1);
            add(row.key, high, false, bad + high);
         }
      } else {
         add(row.key, "2147483647", true, "");
      }
      // Text that is not a number gets a different message, without the word "int" and with a
      // detail in parentheses. The expected text stops at the bracket, so the wording of the
      // detail is left open.
      add(row.key, "5x", false, std::string("[QorRuvo] Invalid value for ") + row.key + ": 5x (");
   }
   // Free text is not validated at this stage, not even an isolation address. The cluster list
   // parser checks addresses later, so acceptance here doesn't mean the option will be applied.
   for (const char* key : {"ruvo.isolationAddress", "ruvo.defaultFailoverHost", "ruvo.allowNetwork",
                           "ruvo.config.", "ruvo.xmlConfig"}) {
      add(key, "anything at all", true, "");
   }
   // Restart priority is a string limited to known words, matched without regard to case.
   add("ruvo.restartPriority", "HIGH", true, "");
   add("ruvo.restartPriority", "urgent", false,
       "[QorRuvo] Invalid string value for ruvo.restartPriority: urgent");
   add("ruvo.restartPriority", "", false,
       "[QorRuvo] Invalid string value for ruvo.restartPriority: ");

   for (const Case& c : cases) {
      SCOPED_TRACE(c.key + " = '" + c.value + "'");
      // A new capture for each case keeps a message logged for an earlier value from satisfying
      // the search.
      KelTest::DefaultLogCapture log;
      QorRuvo::ParsedOption parsed;
      EXPECT_EQ(QorRuvo::ParseOption(c.key, Text(c.value).Get(), parsed), c.accepted);
      // The id is filled in even when the value is refused, so a caller can tell a bad value from
      // an unknown key.
      EXPECT_NE(parsed.id, QorRuvo::kNoOptionId);
      if (c.accepted) {
         EXPECT_NE(log.Text().find("[QorRuvo] Parsed valid option " + c.key + " = "),
                   std::string::npos)
             << log.Text();
      } else {
         EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
      }
   }
}

TEST_F(QorRuvoOptionsTest, ParsedValuesKeysAndConversions) {
   struct Case {
      const char* key;
      const char* value;
      bool accepted;
      int32_t id;
      int32_t intValue;
      const char* stringValue;
   };
   // Keys match in any letter case, and a prefix row also takes a suffix, so the address key
   // ending in 3 still gives id 0. Spaces, tabs and line ends around a number are ignored for
   // intValue, while stringValue keeps the raw text; only the priority is lower-cased.
   // "ruvo.configX" lacks the dot of its prefix and "ruvo.isolationAddres" is one letter short, so
   // both are unrecognized.
   const Case cases[] = {
       {"RUVO.ISOLATIONADDRESS3", "10.0.0.1", true, 0, 0, "10.0.0.1"},
       {"ruvo.isolationAddress", "10.0.0.1", true, 0, 0, "10.0.0.1"},
       {"ruvo.restartPriority", "HIGH", true, 17, 0, "high"},
       {"ruvo.isolationShutdownTimeout", " 5", true, 21, 5, " 5"},
       {"ruvo.isolationShutdownTimeout", "5 \t\r\n", true, 21, 5, "5 \t\r\n"},
       {"ruvo.isolationShutdownTimeout", "", true, 21, 0, ""},
       {"RUVO.MAXVMRESTARTCOUNT", "-1", true, 1, -1, "-1"},
       {"ruvo.configX", "1", false, 57, 0, "1"},
       {"ruvo.isolationAddres", "1", false, 57, 0, "1"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      QorRuvo::ParsedOption parsed;
      EXPECT_EQ(QorRuvo::ParseOption(c.key, Text(c.value).Get(), parsed), c.accepted);
      // The ids are written out as numbers, so reordering the table fails here. An unrecognized
      // key still gets its text in stringValue.
      EXPECT_EQ(parsed.id, c.id);
      EXPECT_EQ(parsed.intValue, c.intValue);
      EXPECT_EQ(parsed.stringValue, c.stringValue);
   }
   EXPECT_NE(capture.Text().find("[QorRuvo] Unrecognized option: ruvo.configX"), std::string::npos);

   QorRuvo::ParsedOption parsed;
   EXPECT_TRUE(QorRuvo::ParseOption("ruvo.config.x", Text("v").Get(), parsed));
   // The prefix is 12 characters long, dot included, so what follows it in the key, here "x", is
   // the name of the parameter.
   EXPECT_EQ(parsed.prefixLength, 12);
}

TEST_F(QorRuvoOptionsTest, ValueOfAnotherKindThrowsAndNoValueIsRejected) {
   QorRuvo::ParsedOption parsed;
   // The number 5 lies within the range of ruvo.maxFailures, so the exception is caused by the
   // kind of the value and not by its size.
   Ref<Ostra::Any> number = Ostra::Primitive<int32_t>::Create(5);
   EXPECT_THROW(QorRuvo::ParseOption("ruvo.maxFailures", number.Get(), parsed),
                Pelion::TypeMismatchException);
   // Unlike a value out of range, a value of the wrong kind leaves no option id behind.
   EXPECT_EQ(parsed.id, QorRuvo::kNoOptionId);
   EXPECT_FALSE(QorRuvo::ParseOption("ruvo.maxFailures", nullptr, parsed));

   // Out of both list parsers; the options after it are not parsed.
   Ref<QorRuvo::OptionList> list = List({{"ruvo.maxFailures", "x"}});
   // The list holds a bad text, then a boxed integer, then a valid "4" for the same key as the
   // integer. The order lets the checks below show what was done before the exception and what was
   // not.
   Ref<Tovan::Option::OptionValue> typed(new Tovan::Option::OptionValue());
   typed->SetKey("ruvo.heartbeatDsPerHost");
   typed->SetValue(number.Get());
   list->Append(typed.Get());
   list->Append(List({{"ruvo.heartbeatDsPerHost", "4"}})->Get(0));
   ClusterAdvancedSettings settings;
   QorRuvo::OptionFailures failures;
   EXPECT_THROW(QorRuvo::ParseClusterAdvancedSettings(list.Get(), settings, failures),
                Pelion::TypeMismatchException);
   // The refusal recorded before the exception stays with the caller, so a failed call can leave
   // partial results.
   EXPECT_EQ(failures, (QorRuvo::OptionFailures{{"ruvo.maxFailures", "x"}}));
   // The default of 2 shows that parsing stopped at the boxed integer; reaching the last option
   // would have set 4.
   EXPECT_EQ(settings.heartbeatDsPerHost, 2);
}

// Each cluster field: its default, and a valid option that changes it.
TEST_F(QorRuvoOptionsTest, ClusterFieldsHaveTheirDefaultsAndTakeValidOptions) {
   using S = ClusterAdvancedSettings;
   // The reader turns one setting into text, so that booleans, numbers, strings and map entries
   // can share one table.
   struct Case {
      const char* key;
      const char* value;
      std::function<std::string(const S&)> field;
      const char* defaultText;
      const char* setText;
   };
   // Each helper takes a pointer to a member and returns a reader for it. The pointer is copied
   // into the inner lambda because the helper's parameter is gone by the time the reader runs.
   auto b = [](bool S::*m) { return [m](const S& s) { return std::string(s.*m ? "1" : "0"); }; };
   auto i = [](int32_t S::*m) { return [m](const S& s) { return std::to_string(s.*m); }; };
   auto t = [](std::string S::*m) { return [m](const S& s) { return s.*m; }; };
   // A missing entry reads as "(absent)", which keeps it apart from an entry that holds empty
   // text.
   auto placement = [](const char* name) {
      return [name](const S& s) {
         auto it = s.placementOptions.find(name);
         return it == s.placementOptions.end() ? std::string("(absent)") : it->second;
      };
   };
   // The value in a row must differ from the default, or the row would pass without the option
   // being applied. A key doesn't always point to where its value ends up: ruvo.maxFtVcpusPerHost
   // becomes a placement entry, whereas ruvo.placement.FakeVmCpuMhz has an integer field of its
   // own that starts at 4000.
   const Case cases[] = {
       {"ruvo.useDefaultIsolationAddress", "false", b(&S::useDefaultIsolationAddress), "1", "0"},
       {"ruvo.isolationShutdownTimeout", "10", i(&S::isolationShutdownTimeout), "300", "10"},
       {"ruvo.defaultFailoverHost", "h", t(&S::defaultFailoverHost), "", "h"},
       {"ruvo.respectVmVmAntiAffinityRules", "false", b(&S::respectVmVmAntiAffinityRules), "1",
        "0"},
       {"ruvo.treatVmVmAntiAffinityAsSoft", "true", b(&S::treatVmVmAntiAffinityAsSoft), "0", "1"},
       {"ruvo.respectVmVmAffinityRules", "false", b(&S::respectVmVmAffinityRules), "1", "0"},
       {"ruvo.respectVmHostSoftAffinityRules", "false", b(&S::respectVmHostSoftAffinityRules), "1",
        "0"},
       {"ruvo.respectVmHostSoftAntiAffinityRules", "false",
        b(&S::respectVmHostSoftAntiAffinityRules), "1", "0"},
       {"ruvo.perHostVMLimit", "4", i(&S::perHostVmLimit), "-1", "4"},
       {"ruvo.perHostConcurrentFailoversLimit", "-1", i(&S::perHostConcurrentFailoversLimit), "32",
        "-1"},
       {"ruvo.maxvmrestartcount", "2", i(&S::maxVmRestartCount), "6", "2"},
       {"ruvo.maxvmrestartperiod", "7", i(&S::maxVmRestartPeriod), "-1", "7"},
       {"ruvo.maxftvmrestartcount", "1", i(&S::maxFtVmRestartCount), "6", "1"},
       {"ruvo.waitForDumpOnGosCrash", "false", b(&S::waitForDumpOnGosCrash), "1", "0"},
       {"ruvo.enableTiviqSupport", "true", b(&S::enableTiviqSupport), "0", "1"},
       {"ruvo.tiviqPollTimeout", "9", i(&S::tiviqPollTimeout), "60", "9"},
       {"ruvo.allowLumoNetworks", "true", b(&S::allowLumoNetworks), "0", "1"},
       {"ruvo.ignoreRedundantNetWarning", "true", b(&S::ignoreRedundantNetWarning), "0", "1"},
       {"ruvo.bypassNetCompatCheck", "true", b(&S::bypassNetCompatCheck), "0", "1"},
       {"ruvo.sim.enabled", "true", b(&S::simEnabled), "0", "1"},
       {"ruvo.sim.sendInterval", "60", i(&S::simSendInterval), "0", "60"},
       {"ruvo.sim.numVms", "3", i(&S::simNumVms), "0", "3"},
       {"ruvo.sim.powerOpsPerMinute", "3", i(&S::simPowerOpsPerMinute), "0", "3"},
       {"ruvo.sim.resourceOpsPerMinute", "3", i(&S::simResourceOpsPerMinute), "0", "3"},
       {"ruvo.vmcp.maxResets", "0", i(&S::vmcpMaxResets), "3", "0"},
       {"ruvo.vmcp.maxTerminates", "0", i(&S::vmcpMaxTerminates), "3", "0"},
       {"ruvo.vmcp.terminateRetryIntervalSec", "1", i(&S::vmcpTerminateRetryIntervalSec), "30",
        "1"},
       {"ruvo.vmcp.reservationRequestRetryIntervalSec", "1",
        i(&S::vmcpReservationRequestRetryIntervalSec), "180", "1"},
       {"ruvo.reregisterRestartDisabledVMs", "false", b(&S::reregisterRestartDisabledVMs), "1",
        "0"},
       {"ruvo.includeFTcomplianceChecks", "false", b(&S::includeFTcomplianceChecks), "1", "0"},
       {"ruvo.maxFtVcpusPerHost", "16", placement("MaxFtVcpusPerHost"), "(absent)", "16"},
       {"ruvo.xmlConfig", "<x/>", t(&S::xmlConfig), "", "<x/>"},
       {"ruvo.ignoreInsufficientHbDatastore", "true", b(&S::ignoreInsufficientHbDatastore), "0",
        "1"},
       {"ruvo.heartbeatDsPerHost", "5", i(&S::heartbeatDsPerHost), "2", "5"},
       {"ruvo.metroHAEnabled", "true", b(&S::metroHAEnabled), "0", "1"},
       {"ruvo.maskCleanShutdownEnabled", "false", b(&S::maskCleanShutdownEnabled), "1", "0"},
       {"ruvo.placement.DumpSpace", "50", placement("DumpSpace"), "(absent)", "50"},
       {"Ruvo.Placement.LimitVMsPerQueltHost", "8", placement("LimitVMsPerQueltHost"), "(absent)",
        "8"},
       {"ruvo.placement.FakeVmCpuMhz", "1", i(&S::placementFakeVmCpuMhz), "4000", "1"},
       {"ruvo.maxWfuObjectUpdates", "1", i(&S::maxWfuObjectUpdates), "50", "1"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      QorRuvo::OptionFailures failures;
      EXPECT_EQ(c.field(Parse({}, failures)), c.defaultText);
      const S set = Parse({{c.key, c.value}}, failures);
      EXPECT_EQ(c.field(set), c.setText);
      EXPECT_TRUE(failures.empty());
      // Validated options without a field, per-VM options and a rejected value change nothing.
      std::vector<std::pair<std::string, std::string>> others = {
          {"ruvo.powerOffOnIsolation", "true"},
          {"ruvo.maxFtVmsPerHost", "512"},
          {"ruvo.failureInterval", "30"}};
      QorRuvo::ParsedOption probe;
      // Free-text options accept "not valid" and would change their field, so the value joins the
      // list only when the parser refuses it.
      if (!QorRuvo::ParseOption(c.key, Text("not valid").Get(), probe)) {
         others.push_back({c.key, "not valid"});
      }
      EXPECT_EQ(c.field(Parse(others, failures)), c.defaultText);
   }
   // The placement entry lower-cased by the caller's key keeps the key's own case.
   QorRuvo::OptionFailures failures;
   const S placed = Parse({{"RUVO.PLACEMENT.DUMPSPACE", "1"}}, failures);
   EXPECT_EQ(placed.placementOptions.count("DUMPSPACE"), 1u);
}

// Each kind of option has its own rule for repeats: an address is refused the second time,
// networks keep both order and repeats, a config parameter keeps its first value and a placement
// entry its last.
TEST_F(QorRuvoOptionsTest, ClusterListRules) {
   QorRuvo::OptionFailures failures;
   std::vector<std::pair<std::string, std::string>> options = {
       {"ruvo.isolationAddress", "not-an-address"},
       {"ruvo.isolationAddress1", "10.0.0.1"},
       {"ruvo.isolationAddress2", "10.0.0.1"},
       {"ruvo.allowNetwork1", "net-b"},
       {"ruvo.allowNetwork2", "net-a"},
       {"ruvo.allowNetwork3", "net-b"},
       {"ruvo.config.", "empty name"},
       {"ruvo.config.Das.Key", "first"},
       {"ruvo.config.Das.Key", "second"},
       {"ruvo.placement.DumpSpace", "1"},
       {"ruvo.placement.DumpSpace", "2"},
       {"ruvo.heartbeatDsPerHost", "6"},
       {"ruvo.heartbeatDsPerHost", "7"},
   };
   ClusterAdvancedSettings s = Parse(options, failures);
   // Three address options leave one address. The first passes the option table as free text but
   // fails the address check, and the third repeats the second.
   EXPECT_EQ(s.isolationAddresses, (std::set<std::string>{"10.0.0.1"}));
   EXPECT_EQ(s.allowNetworks, (std::vector<std::string>{"net-b", "net-a", "net-b"}));
   EXPECT_EQ(s.configParameters,
             (std::map<std::string, std::string>{{"", "empty name"}, {"Das.Key", "first"}}));
   // The later placement value replaces the earlier one without counting as a failure, so no
   // placement key appears among the failures below.
   EXPECT_EQ(s.placementOptions.at("DumpSpace"), "2");
   EXPECT_EQ(s.heartbeatDsPerHost, 2);
   // Failures hold one value per key. The heartbeat option is refused twice, with 6 and then 7,
   // and only the 7 remains.
   EXPECT_EQ(failures, (QorRuvo::OptionFailures{{"ruvo.isolationAddress", "not-an-address"},
                                                {"ruvo.isolationAddress2", "10.0.0.1"},
                                                {"ruvo.config.Das.Key", "second"},
                                                {"ruvo.heartbeatDsPerHost", "7"}}));
   const std::string log = capture.Text();
   for (const char* text : {"[QorRuvo] Invalid isolation address: not-an-address",
                            "[QorRuvo] Duplicate isolation address: 10.0.0.1",
                            "[QorRuvo] Duplicate config parameter: ruvo.config.Das.Key"}) {
      EXPECT_NE(log.find(text), std::string::npos) << text;
   }

   // At most ten addresses and ten parameters; an invalid address is refused before the count,
   // a repeated one as a duplicate only below it.
   options.clear();
   // Eleven of each kind go one past both limits. The two kinds alternate, so the counts must be
   // kept apart for ten of each to get in.
   for (int n = 1; n <= 11; ++n) {
      options.push_back(
          {"ruvo.isolationAddress" + std::to_string(n), "10.0.0." + std::to_string(n)});
      options.push_back({"ruvo.config.p" + std::to_string(n), "v"});
   }
   options.push_back({"ruvo.isolationAddressX", "bad"});
   options.push_back({"ruvo.isolationAddressY", "10.0.0.1"});
   failures.clear();
   // The first half of the test logged a duplicate address, so the check that no such message
   // appears needs a capture that starts here.
   KelTest::DefaultLogCapture limits;
   s = Parse(options, failures);
   EXPECT_EQ(s.isolationAddresses.size(), 10u);
   // The limit keeps the addresses that came first and drops the eleventh; nothing already
   // accepted is pushed out.
   EXPECT_EQ(s.isolationAddresses.count("10.0.0.11"), 0u);
   EXPECT_EQ(s.configParameters.size(), 10u);
   EXPECT_EQ(failures, (QorRuvo::OptionFailures{{"ruvo.isolationAddress11", "10.0.0.11"},
                                                {"ruvo.config.p11", "v"},
                                                {"ruvo.isolationAddressX", "bad"},
                                                {"ruvo.isolationAddressY", "10.0.0.1"}}));
   const std::string limitLog = limits.Text();
   EXPECT_NE(limitLog.find("[QorRuvo] Too many isolation addresses (max = 10)"), std::string::npos);
   EXPECT_NE(limitLog.find("[QorRuvo] Too many config parameters (max = 10)"), std::string::npos);
   EXPECT_NE(limitLog.find("[QorRuvo] Invalid isolation address: bad"), std::string::npos);
   EXPECT_EQ(limitLog.find("Duplicate isolation address"), std::string::npos);
}

TEST_F(QorRuvoOptionsTest, AbsentOrRepeatedListResetsTheSettings) {
   QorRuvo::OptionFailures failures;
   ClusterAdvancedSettings s = Parse({{"ruvo.isolationAddress", "10.0.0.1"},
                                      {"ruvo.allowNetwork", "n"},
                                      {"ruvo.config.a", "b"},
                                      {"ruvo.placement.DumpSpace", "1"},
                                      {"ruvo.xmlConfig", "x"},
                                      {"ruvo.tiviqPollTimeout", "1"}},
                                     failures);
   // The settings passed in are already filled. A null list must return them to their defaults,
   // containers included, and not leave the old values in place.
   QorRuvo::ParseClusterAdvancedSettings(nullptr, s, failures);
   const ClusterAdvancedSettings fresh;
   EXPECT_TRUE(s.isolationAddresses.empty());
   EXPECT_TRUE(s.allowNetworks.empty());
   EXPECT_TRUE(s.configParameters.empty());
   EXPECT_TRUE(s.placementOptions.empty());
   EXPECT_EQ(s.xmlConfig, "");
   EXPECT_EQ(s.tiviqPollTimeout, fresh.tiviqPollTimeout);
   // A new settings object already has at least ten buckets in its placement map, before any
   // option is added.
   EXPECT_GE(fresh.placementOptions.bucket_count(), 10u);
}

TEST_F(QorRuvoOptionsTest, PerVmOptionsSetTheirOutputsAndFaultOnRejections) {
   bool failover = false;
   QorRuvo::OptionalInt failureInterval, appMon, maxFailures, window, uptime, iostats;
   uptime.value = 77; // an absent option keeps what the caller set
   // The last two options belong to the cluster parser. They are valid, so this parser passes over
   // them without a fault.
   QorRuvo::ParseVmMonitoringOptions(List({{"ruvo.vmFailoverEnabled", "TRUE"},
                                           {"ruvo.failureInterval", "30"},
                                           {"ruvo.appMonFailureInterval", "0"},
                                           {"ruvo.maxFailures", "1"},
                                           {"ruvo.maxFailureWindow", "-1"},
                                           {"ruvo.iostatsInterval", "8"},
                                           {"ruvo.isolationAddress", "10.0.0.1"},
                                           {"ruvo.heartbeatDsPerHost", "3"}})
                                         .Get(),
                                     failover, failureInterval, appMon, maxFailures, window, uptime,
                                     iostats);
   EXPECT_TRUE(failover);
   // Zero and -1 are real values here, so isSet, and not the number, tells whether an option was
   // given.
   const std::pair<QorRuvo::OptionalInt*, int32_t> set[] = {
       {&failureInterval, 30}, {&appMon, 0}, {&maxFailures, 1}, {&window, -1}, {&iostats, 8}};
   for (const auto& [output, value] : set) {
      EXPECT_TRUE(output->isSet);
      EXPECT_EQ(output->value, value);
   }
   EXPECT_FALSE(uptime.isSet);
   EXPECT_EQ(uptime.value, 77);

   // With no list this parser leaves its outputs as they were, unlike the cluster parser, which
   // resets its settings. The failover flag therefore stays true from the call before.
   QorRuvo::ParseVmMonitoringOptions(nullptr, failover, failureInterval, appMon, maxFailures,
                                     window, uptime, iostats);
   EXPECT_TRUE(failover);

   // Rejections in ascending key order, whatever their list order; valid outputs stay written.
   QorRuvo::OptionalInt fresh;
   try {
      QorRuvo::ParseVmMonitoringOptions(
          List(
              {{"ruvo.minUptime", "-2"}, {"ruvo.failureInterval", "10"}, {"ruvo.maxFailures", "4"}})
              .Get(),
          failover, failureInterval, appMon, fresh, window, uptime, iostats);
      // Without this line the test would pass its handler by if nothing were thrown.
      FAIL() << "no fault";
   } catch (const Ostra::Fault::InvalidArgument::Exception& e) {
      Ostra::MethodFault* fault = e.GetFault();
      // Two options are refused, yet the fault carries a single message with a single argument,
      // which holds both pairs as text.
      ASSERT_EQ(fault->GetFaultMessage()->GetLength(), 1u);
      Ostra::LocalizableMessage* message = fault->GetFaultMessage()->Get(0);
      EXPECT_EQ(message->GetKey(), "com.zembla.tovan.qord.qordRuvo.badAdvancedOptionValue");
      ASSERT_EQ(message->GetArg()->GetLength(), 1u);
      Ostra::KeyAnyValue* argument = message->GetArg()->Get(0);
      EXPECT_EQ(argument->GetKey(), "badKeyVals");
      // The argument's value has no fixed type, and the cast gives null if it isn't a boxed
      // string. The assertion below it has to come before the value is read.
      auto* text = dynamic_cast<Ostra::Primitive<std::string>*>(argument->GetValue());
      ASSERT_NE(text, nullptr);
      // The list names ruvo.minUptime first, but the text is sorted by key. The value 10 is below
      // the minimum of 30, and -2 is below -1. Each pair ends with a line break, the last one too.
      EXPECT_EQ(text->GetValue(), "ruvo.failureInterval: 10\nruvo.minUptime: -2\n");
   }
   EXPECT_TRUE(fresh.isSet);
   EXPECT_EQ(fresh.value, 4);
   // The refused 10 did not overwrite the 30 that the first call stored.
   EXPECT_EQ(failureInterval.value, 30);
}

} // namespace
