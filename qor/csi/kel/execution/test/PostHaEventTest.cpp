// The HA event poster's events.
#include "qor/csi/kel/execution/PostHaEvent.h"

#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/event/VmEventArgument.h"
#include "gen/tovan/fault/InvalidState.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "ostra/nalva/KeyAnyValue.h"

#include <gtest/gtest.h>

namespace {

using Pelion::Ref;

TEST(PostHaEventTest, NamesTheVmAndKeepsWhatIsGiven) {
   Ostra::InitTypes();
   std::vector<Ref<Tovan::Event::Event>> posted;
   Csi::Execution::SetBuiltEventSink(
       [&](const Ref<Tovan::Event::Event>& event) { posted.push_back(event); });
   Csi::Execution::PostHaEvent("/orfs/a.cfg", "com.zembla.brl.HA.X", "info", nullptr, nullptr);
   Ref<Ostra::DataArray<Ostra::KeyAnyValue>> arguments(new Ostra::DataArray<Ostra::KeyAnyValue>());
   arguments->Append(Ref<Ostra::KeyAnyValue>(new Ostra::KeyAnyValue()).Get());
   Ref<Ostra::MethodFault> fault(new Tovan::Fault::InvalidState());
   Csi::Execution::PostHaEvent("/orfs/b.cfg", "com.zembla.brl.HA.Y", "error", arguments.Get(),
                               fault.Get());
   Csi::Execution::SetBuiltEventSink(nullptr);

   ASSERT_EQ(posted.size(), 2u);
   auto* first = dynamic_cast<Tovan::Event::EventEx*>(posted[0].Get());
   ASSERT_NE(first, nullptr);
   EXPECT_EQ(first->GetEventTypeId(), "com.zembla.brl.HA.X");
   EXPECT_EQ(first->GetSeverity().GetValue(), "info");
   ASSERT_NE(first->GetVm(), nullptr);
   EXPECT_EQ(first->GetVm()->GetVm()->GetId(), "/orfs/a.cfg");
   EXPECT_TRUE(first->GetArguments() == nullptr || first->GetArguments()->GetLength() == 0);
   EXPECT_EQ(first->GetFault(), nullptr);
   auto* second = dynamic_cast<Tovan::Event::EventEx*>(posted[1].Get());
   EXPECT_EQ(second->GetArguments()->GetLength(), 1u);
   EXPECT_EQ(second->GetFault(), fault.Get());
}

} // namespace
