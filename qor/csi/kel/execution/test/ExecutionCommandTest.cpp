// The command and update texts, their frames, and the actions a command makes.
#include "qor/csi/kel/execution/ExecutionCommand.h"
#include "qor/csi/kel/execution/ExecutionCommandUpdate.h"
#include "qor/csi/kel/execution/ExecutionMessages.h"
#include "qor/csi/kel/execution/test/FakeExecutionInventory.h"

#include "ostra/Registration.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Csi::Execution;
using Pelion::Ref;

// Pins the command and update texts byte for byte, then reads them back through Deserialize and
// compares the fields. Strings are written as a length, a space and the bytes, and counts and
// types as a number and a space, so fields can touch, as in "4 vm-14 vm-2". Commands turn into
// actions through GetActions, which looks at the process-wide inventory. The fixture therefore
// registers its fake before each test body and takes it back afterwards, so that no inventory is
// left set for the next test.
struct ExecutionCommandTest : ::testing::Test {
   ExecutionCommandTest() {
      Ostra::InitTypes();
      SetExecutionInventory(inventory);
   }
   ~ExecutionCommandTest() override { SetExecutionInventory(nullptr); }

   Ref<ExecutionTest::FakeExecutionInventory> inventory{new ExecutionTest::FakeExecutionInventory};
};

// Takes the length explicitly because the header holds zero bytes, at which a plain C string would
// end.
std::string FrameBytes(const MsgLib::Msg& msg) {
   return std::string(msg.GetFrame(), msg.GetLength());
}

TEST_F(ExecutionCommandTest, FailoverCommandTextAndFrameAreByteExact) {
   Ref<VmFailoverCommand> command(new VmFailoverCommand("h1:0:a"));
   command->vms = {"vm-1", "vm-2"};
   std::string text;
   command->Write(text);
   // Read it as "6 h1:0:a" for the id, "0 " for the type, "2 " for the number of VMs, then "4
   // vm-1" and "4 vm-2". That makes 8 + 2 + 2 + 6 + 6 = 24 bytes.
   EXPECT_EQ(text, "6 h1:0:a0 2 4 vm-14 vm-2");
   // Three little-endian words: 0x24 = 36 for the whole frame (12 of header and 24 of text), 0x0c
   // = 12 for the message type, and 0x18 = 24 for the text. The explicit 12 keeps the zero bytes
   // in the string.
   const std::string header("\x24\0\0\0\x0c\0\0\0\x18\0\0\0", 12);
   EXPECT_EQ(FrameBytes(*MakeExecutionMsg(kExecutionMsgType, text)), header + text);

   Ref<ExecutionCommand> read;
   ASSERT_TRUE(ExecutionCommand::Deserialize(text, read));
   std::vector<std::string> vms;
   read->GetVms(vms);
   EXPECT_EQ(read->id, "h1:0:a");
   EXPECT_EQ(read->GetType(), 0);
   EXPECT_EQ(vms, (std::vector<std::string>{"vm-1", "vm-2"}));
}

TEST_F(ExecutionCommandTest, EmptyCommandAndEmptyStringsRoundTrip) {
   Ref<VmFailoverCommand> command(new VmFailoverCommand("c"));
   command->vms = {""};
   std::string text;
   command->Write(text);
   // An empty string still takes a slot: after the count "1 " comes "0 ", a length of zero with no
   // bytes. Compare the text below, where the count itself is zero and no entry follows.
   EXPECT_EQ(text, "1 c0 1 0 ");
   Ref<ExecutionCommand> read;
   ASSERT_TRUE(ExecutionCommand::Deserialize(text, read));
   std::vector<std::string> vms;
   read->GetVms(vms);
   EXPECT_EQ(vms, std::vector<std::string>{""});

   Ref<VmFailoverCommand> none(new VmFailoverCommand("c"));
   // The same text, command and vector are used again on purpose: Write, Deserialize and GetVms
   // must replace what they are given. Appending would leave the first command's text or its empty
   // VM name behind.
   none->Write(text);
   EXPECT_EQ(text, "1 c0 0 ");
   ASSERT_TRUE(ExecutionCommand::Deserialize(text, read));
   read->GetVms(vms);
   EXPECT_TRUE(vms.empty());
}

TEST_F(ExecutionCommandTest, StartSecondaryCommandRoundTrips) {
   Ref<VmStartSecondaryCommand> command(new VmStartSecondaryCommand("h1:3:f"));
   command->primaryCfgPath = "/orfs/p.cfg";
   command->targetHostId = "host-2";
   command->targetKovdPort = 902;
   std::string text;
   command->Write(text);
   // The port is written last with no space after it, so "6 host-2902" is the six bytes "host-2"
   // followed by port 902.
   EXPECT_EQ(text, "6 h1:3:f1 11 /orfs/p.cfg6 host-2902");
   Ref<ExecutionCommand> read;
   ASSERT_TRUE(ExecutionCommand::Deserialize(text, read));
   // The type number after the id, here 1, decides which class Deserialize makes; the cast shows
   // it was not read as a failover.
   auto* secondary = dynamic_cast<VmStartSecondaryCommand*>(read.Get());
   ASSERT_NE(secondary, nullptr);
   EXPECT_EQ(secondary->primaryCfgPath, "/orfs/p.cfg");
   EXPECT_EQ(secondary->targetHostId, "host-2");
   EXPECT_EQ(secondary->targetKovdPort, 902);

   ActionList actions;
   read->GetActions(actions);
   ASSERT_EQ(actions.size(), 1u);
   // The single action carries the command's id unchanged, while failover actions get a number
   // added to it.
   EXPECT_EQ(actions[0]->opId, "h1:3:f");
   EXPECT_EQ(GetPlacementTypeName(*actions[0]), "FtRestartSecondary");
}

TEST_F(ExecutionCommandTest, UpdateTextIsByteExactAndRoundTrips) {
   Ref<ExecutionCommandUpdate> update(new ExecutionCommandUpdate(0, "h2", "c-0"));
   update->completedVms.insert("vm-1");
   update->failedVms["vm-2"] = "tovan.fault.InvalidState";
   std::string text;
   update->Write(text);
   // Unlike a command, an update puts its type first: "0 ", operation "3 c-0", host "2 h2", one
   // completed VM "1 4 vm-1", then one failed VM "1 4 vm-2" with its fault name of 24 bytes.
   EXPECT_EQ(text, "0 3 c-02 h21 4 vm-11 4 vm-224 tovan.fault.InvalidState");

   Ref<ExecutionCommandUpdate> read;
   ASSERT_TRUE(ExecutionCommandUpdate::Deserialize(text, read));
   EXPECT_EQ(read->opId, "c-0");
   EXPECT_EQ(read->hostId, "h2");
   EXPECT_EQ(read->completedVms, update->completedVms);
   EXPECT_EQ(read->failedVms, update->failedVms);
}

TEST_F(ExecutionCommandTest, ReadersRefuseBadTexts) {
   // All 2049 bytes are present, so the refusal comes from the length itself and not from a text
   // that ends early.
   const std::string longString = "2049 " + std::string(2049, 'x');
   // Each text is sound up to one point and breaks there, so the expected log line shows which
   // check stopped it. For example "0 1 o1 h0 -1 " reads as type 0, operation "o", host "h", no
   // completed VMs, and then a negative count of failed ones. A count of 2147483647 with no
   // entries behind it must end as an ordinary read failure.
   const struct {
      bool command;
      std::string text;
      const char* error;
   } cases[] = {
       {true, "1 c2 ", "[ExecutionCommand::Deserialize] bad message type 2"},
       {true, "", "[ExecutionCommand::Deserialize] bad message content"},
       {true, "1 c", "ExecutionCommand::Deserialize Invalid input stream: type"},
       {true, "1 c0 -1 ", "Invalid input stream: numVms(-1)"},
       {true, "1 c0 2 4 vm-1", "[VmFailoverCommand::ReadFromStream] bad message content"},
       {true, "1 c0 1 " + longString, "[Csi::ReadString] Invalid string"},
       {true, "1 c0 2147483647 ", "[VmFailoverCommand::ReadFromStream] bad message content"},
       {true, "1 c1 3 p.x", "[VmStartSecondaryCommand::ReadFromStream] bad message content"},
       {false, "0 x", "[ExecutionCommandUpdate::Deserialize] OpID deserialization failed"},
       {false, "0 1 o", "[ExecutionCommandUpdate::Deserialize] bad message content"},
       {false, "0 1 o1 h-1 ", "Invalid value for completedVms: -1"},
       {false, "0 1 o1 h0 -1 ", "Invalid value for failedVms: -1"},
       {false, "0 1 o1 h0 1 4 vm-1", "[ExecutionCommandUpdate::Deserialize] bad message content"},
       {false, "0 1 o1 h0 2147483647 ",
        "[ExecutionCommandUpdate::Deserialize] bad message content"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.text.substr(0, 40));
      // A new capture for each case, so that a line logged by an earlier one cannot satisfy the
      // check.
      KelTest::DefaultLogCapture log;
      if (c.command) {
         Ref<ExecutionCommand> read;
         EXPECT_FALSE(ExecutionCommand::Deserialize(c.text, read));
         // A refused text must leave the caller's reference null, not pointing at a half-read
         // object.
         EXPECT_FALSE(read);
      } else {
         Ref<ExecutionCommandUpdate> read;
         EXPECT_FALSE(ExecutionCommandUpdate::Deserialize(c.text, read));
         EXPECT_FALSE(read);
      }
      EXPECT_TRUE(log.Contains(c.error)) << log.Text();
   }
}

TEST_F(ExecutionCommandTest, FrameChecksRefuseShortAndMismatchedBodies) {
   // The body starts with a four-byte text length, and four plus that length must equal the body's
   // size. A length of 5 before four bytes gives "Expected 8 got 9". The length 0xffffffff gives
   // 4294967299, which shows the sum is wider than 32 bits; wrapped, it would come to 3.
   const struct {
      uint32_t type;
      std::string body;
      const char* error;
   } cases[] = {
       {kExecutionMsgType, std::string("\x01\0\0", 3), "[t] Short KELExecutionMsg"},
       {kExecutionUpdateMsgType, "", "[t] Short KELExecutionUpdateMsg"},
       {kExecutionMsgType, std::string("\x05\0\0\0abcd", 8), "[t] Expected 8 got 9"},
       {kExecutionUpdateMsgType, std::string("\xff\xff\xff\xff", 4),
        "[t] Expected 4 got 4294967299"},
   };
   for (const auto& c : cases) {
      KelTest::DefaultLogCapture log;
      Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(c.body.size()), c.type));
      std::memcpy(msg->GetBody(), c.body.data(), c.body.size());
      std::string text = "kept";
      EXPECT_FALSE(ReadExecutionFrame(*msg, "t", text));
      // On refusal the output keeps its old value, so a caller can't take part of a bad body for a
      // text.
      EXPECT_EQ(text, "kept");
      EXPECT_TRUE(log.Contains(c.error)) << log.Text();
   }
}

TEST_F(ExecutionCommandTest, FailoverActionsAreNumberedAndAbortedWithoutShares) {
   for (bool sharesFail : {false, true}) {
      inventory->sharesFail = sharesFail;
      // A new command for each round, since a command keeps the actions it has made and would not
      // notice the changed inventory.
      Ref<VmFailoverCommand> command(new VmFailoverCommand("h1:7:9"));
      command->vms = {"a", "b", "c"};
      ActionList actions;
      command->GetActions(actions);
      ASSERT_EQ(actions.size(), 3u);
      for (size_t i = 0; i < 3; ++i) {
         EXPECT_EQ(actions[i]->opId, "h1:7:9-" + std::to_string(i));
         // Without shares the actions are still made, one for each VM, but each already carries an
         // abort reason and a fault. The failure can then be reported per VM instead of the VMs
         // dropping out of the list.
         EXPECT_EQ(actions[i]->abortReason, sharesFail ? 5 : 0);
         EXPECT_EQ(GetFaultTypeName(*actions[i]), sharesFail ? "tovan.fault.InvalidState" : "");
      }
      // Made once: the same actions on every call.
      ActionList again;
      command->GetActions(again);
      EXPECT_EQ(again[0].Get(), actions[0].Get());
   }
}

TEST_F(ExecutionCommandTest, StartSecondaryWithoutPortMakesNoAction) {
   Ref<ExecutionCommand> read;
   // Splits into id "c", type 1, path "p.x", host "h" and then "xx" where the port should be.
   // Reading still succeeds; the bad port only shows later, as an empty action list.
   ASSERT_TRUE(ExecutionCommand::Deserialize("1 c1 3 p.x1 hxx", read));
   ActionList actions;
   read->GetActions(actions);
   EXPECT_TRUE(actions.empty());
}

} // namespace
