// The answers to VM questions and the watch on VM registrations.
#include "qor/csi/kel/execution/test/ExecutionFixture.h"

#include "gen/tovan/ElementDescription.h"
#include "gen/tovan/vm/Message.h"
#include "gen/tovan/vm/QuestionInfo.h"
#include "gen/tovan/vm/QuestionInfo/Choice.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace Csi::Execution;
using ExecutionTest::ExecutionFixture;
using Pelion::Ref;

Ref<Tovan::Vm::QuestionInfo> Question(const std::vector<std::string>& messageIds,
                                      const std::vector<std::string>& keys) {
   Ref<Tovan::Vm::QuestionInfo> question(new Tovan::Vm::QuestionInfo());
   question->SetId("q1");
   Ref<Ostra::DataArray<Tovan::Vm::Message>> messages(new Ostra::DataArray<Tovan::Vm::Message>());
   for (const std::string& id : messageIds) {
      Ref<Tovan::Vm::Message> message(new Tovan::Vm::Message());
      message->SetId(id);
      messages->Append(message.Get());
   }
   question->SetMessage(messages.Get());
   Ref<Tovan::Vm::QuestionInfo::Choice> choice(new Tovan::Vm::QuestionInfo::Choice());
   Ref<Ostra::DataArray<Tovan::ElementDescription>> infos(
       new Ostra::DataArray<Tovan::ElementDescription>());
   for (const std::string& key : keys) {
      Ref<Tovan::ElementDescription> info(new Tovan::ElementDescription());
      info->SetKey(key);
      info->SetLabel("label-" + key);
      infos->Append(info.Get());
   }
   choice->SetChoiceInfo(infos.Get());
   question->SetChoice(choice.Get());
   return question;
}

struct VmQuestionTest : ::testing::Test, ExecutionFixture {
   VmQuestionTest() {
      inventory->AddVm("vm", true);
      manager->ProcessClusterConfig(QorRuvo::ClusterAdvancedSettings());
      runStartedActions = false;
   }
   std::vector<std::string> Answers() {
      std::vector<std::string> out;
      for (const std::string& call : inventory->Calls()) {
         if (call.rfind("answer ", 0) == 0) {
            out.push_back(call);
         }
      }
      return out;
   }
};

// A manager of its own per case, so that a running action belongs to its case alone.
TEST(VmQuestionTableTest, AnswersAsTheTableSays) {
   const struct {
      std::vector<std::string> messages;
      std::vector<std::string> keys;
      bool actionRuns;
      const char* answer;
      const char* event;
   } cases[] = {
       {{"msg.hbacommon.locklost"},
        {"0"},
        false,
        "answer vm q1 0",
        "com.zembla.brl.HA.AnsweredVmLockLostQuestionEvent warning"},
       {{"msg.hbacommon.locklost"}, {"0", "1"}, false, nullptr, nullptr},
       {{"msg.hbacommon.locklost", "msg.other"}, {"0", "1"}, false, nullptr, nullptr},
       {{"msg.hbacommon.paniconpermanentdeviceloss"},
        {"3", "4"},
        false,
        "answer vm q1 3",
        "com.zembla.brl.HA.AnsweredVmTerminatePDLEvent warning"},
       {{"msg.hbacommon.paniconpermanentdeviceloss"}, {}, false, nullptr, nullptr},
       {{"msg.uuid.moved"}, {"0", "1", "2"}, true, "answer vm q1 2", nullptr},
       {{"msg.uuid.moved"}, {"0", "1", "2"}, false, nullptr, nullptr},
       {{"msg.uuid.altered"}, {"0", "1", "2"}, true, "answer vm q1 1", nullptr},
       {{"msg.anything"}, {"7"}, true, "answer vm q1 7", nullptr},
       {{"msg.anything"}, {"7"}, false, nullptr, nullptr},
       {{"msg.anything"}, {"7", "8"}, true, nullptr, nullptr},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.messages[0] + " " + std::to_string(c.keys.size()));
      ExecutionFixture one;
      one.inventory->AddVm("vm", true);
      one.runStartedActions = false;
      if (c.actionRuns) {
         one.manager->ProcessClusterConfig(QorRuvo::ClusterAdvancedSettings());
         Ref<VmFailoverCommand> command(new VmFailoverCommand("c"));
         command->vms = {"vm"};
         one.manager->ExecuteCommand(command);
      }
      one.manager->HandleVmQuestion("vm", Question(c.messages, c.keys).Get());
      std::vector<std::string> answers;
      for (const std::string& call : one.inventory->Calls()) {
         if (call.rfind("answer ", 0) == 0) {
            answers.push_back(call);
         }
      }
      EXPECT_EQ(answers,
                c.answer ? std::vector<std::string>{c.answer} : std::vector<std::string>{});
      EXPECT_EQ(one.events,
                c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{});
   }
}

TEST_F(VmQuestionTest, LockLostAnswerOfAnUnknownVmStillPostsTheEvent) {
   KelTest::DefaultLogCapture log;
   manager->HandleVmQuestion("unknown", Question({"msg.hbacommon.locklost"}, {"0"}).Get());
   EXPECT_TRUE(Answers().empty());
   EXPECT_TRUE(log.Contains("Cannot find vm unknown in inventory"));
   EXPECT_EQ(events.size(), 1u);
}

TEST_F(VmQuestionTest, RegistrationWatch) {
   KelTest::DefaultLogCapture log;
   EXPECT_FALSE(manager->IsVmRegistrationMonitored("vm-1"));
   manager->SetMonitorVmRegistration("vm-1", true);
   EXPECT_TRUE(manager->IsVmRegistrationMonitored("vm-1"));

   Ref<Csi::Notifications::ExecutionInterrupt> gone(
       new Csi::Notifications::ExecutionInterrupt("vm"));
   gone->moId = "vm-1";
   gone->removed = Csi::kFlagTrue;
   manager->ProcessExecutionInterrupt(*gone);
   EXPECT_FALSE(manager->IsVmRegistrationMonitored("vm-1"));
   // A second watch keeps the first value.
   manager->SetMonitorVmRegistration("vm-1", true);
   EXPECT_FALSE(manager->IsVmRegistrationMonitored("vm-1"));
   EXPECT_EQ(log.Count("Vm is already monitored kovdVmId = vm-1"), 1);

   gone->moId = "vm-2";
   manager->ProcessExecutionInterrupt(*gone);
   EXPECT_TRUE(log.Contains("Vm with kovdId vm-2 is unregistered"));
   EXPECT_FALSE(manager->IsVmRegistrationMonitored("vm-2"));
   manager->SetMonitorVmRegistration("vm-1", false);
   manager->SetMonitorVmRegistration("vm-1", true);
   EXPECT_TRUE(manager->IsVmRegistrationMonitored("vm-1"));
}

} // namespace
