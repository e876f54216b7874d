// Building HA events: the fields as built, the host from the event manager, the VM from its id.
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/event/HostEventArgument.h"
#include "gen/tovan/event/VmEventArgument.h"
#include "ostra/Array.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "ostra/nalva/fault/SystemError.h"
#include "pelion/core/Clock.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/service/EventManager.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Pelion::Ref;
using Tovan::Event::EventEx;

class PostEventEx : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ostra::InitTypes(); }
   void SetUp() override { ASSERT_TRUE(Csi::CreateEventManager()); }

   QorTest::StringConfig config{""};
};

// Outside a long-running operation, before the host id is known, with no VM.
TEST_F(PostEventEx, ShortFormBeforeTheHostIdIsKnown) {
   KelTest::DefaultLogCapture log;
   const int64_t before = Pelion::System::GetWallClockUs();
   const Ref<EventEx> event =
       Csi::PostEventEx("", "com.zembla.brl.HA.HostAgentErrorEvent", "error", nullptr, nullptr);
   const int64_t after = Pelion::System::GetWallClockUs();

   EXPECT_EQ(event->GetKey(), 0);
   EXPECT_EQ(event->GetChainId(), 0);
   EXPECT_EQ(event->GetUserName(), "");
   ASSERT_TRUE(event->GetChangeTag().IsSet());
   EXPECT_EQ(*event->GetChangeTag(), "");
   EXPECT_EQ(event->GetEventTypeId(), "com.zembla.brl.HA.HostAgentErrorEvent");
   EXPECT_EQ(*event->GetSeverity(), "error");
   EXPECT_FALSE(event->GetMessage().IsSet());
   EXPECT_FALSE(event->GetObjectId().IsSet());
   EXPECT_FALSE(event->GetObjectType().IsSet());
   EXPECT_FALSE(event->GetObjectName().IsSet());
   EXPECT_FALSE(event->GetFullFormattedMessage().IsSet());
   EXPECT_EQ(event->GetFault(), nullptr);
   EXPECT_EQ(event->GetHost(), nullptr);
   EXPECT_EQ(event->GetVm(), nullptr);
   EXPECT_EQ(event->GetDs(), nullptr);
   EXPECT_EQ(event->GetCreatedTime().zoneOffset, Pelion::System::DateTime::LocalNow().zoneOffset);
   const int64_t created = event->GetCreatedTime().ToMicroseconds();
   EXPECT_LE(before, created);
   EXPECT_LE(created, after);
   EXPECT_TRUE(log.Contains("[EventManagerImpl] Event logged when not part of a cluster: "
                            "EventEx=com.zembla.brl.HA.HostAgentErrorEvent vm= host= tag="))
       << log.Text();
}

TEST_F(PostEventEx, LongFormWithHostVmArgumentsAndFault) {
   Csi::GetEventManager()->SetHostId("host-4");
   Ref<Ostra::DataArray<Ostra::KeyAnyValue>> arguments(new Ostra::DataArray<Ostra::KeyAnyValue>);
   Ref<Ostra::KeyAnyValue> argument(new Ostra::KeyAnyValue);
   argument->SetKey("address");
   arguments->Append(argument.Get());
   Ref<Ostra::Fault::SystemError> fault(new Ostra::Fault::SystemError);

   KelTest::DefaultLogCapture log;
   const Ref<EventEx> event =
       Csi::PostEventEx("vm-12", "com.zembla.brl.HA.NotAllHostAddrsPingable", "warning",
                        std::string("some addresses"), arguments.Get(), std::string("host-7"),
                        std::string("HostSystem"), std::string("host7-name"), fault.Get());

   ASSERT_NE(event->GetHost(), nullptr);
   EXPECT_EQ(event->GetHost()->GetHost()->GetId(), "host-4");
   ASSERT_NE(event->GetVm(), nullptr);
   EXPECT_EQ(event->GetVm()->GetVm()->GetId(), "vm-12");
   EXPECT_EQ(event->GetVm()->GetName(), "");
   EXPECT_EQ(*event->GetMessage(), "some addresses");
   EXPECT_EQ(*event->GetObjectId(), "host-7");
   EXPECT_EQ(*event->GetObjectType(), "HostSystem");
   EXPECT_EQ(*event->GetObjectName(), "host7-name");
   EXPECT_EQ(event->GetArguments(), arguments.Get());
   EXPECT_EQ(event->GetFault(), fault.Get());
   EXPECT_FALSE(log.Contains("not part of a cluster")) << log.Text();
}

} // namespace
