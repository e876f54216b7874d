// The event builders' helpers: arguments, change tags and the one-line text.
#include "gen/tovan/event/DatastoreEventArgument.h"
#include "gen/tovan/event/Event.h"
#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/event/HostEventArgument.h"
#include "gen/tovan/event/VmEventArgument.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "qor/csi/kel/service/EventArguments.h"
#include "qor/csi/kel/service/EventChangeTag.h"
#include "qor/csi/kel/service/EventText.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using Pelion::Ref;

// Checks the helpers that set an event's host, virtual machine and datastore arguments, build and
// compare change tags, and render an event as one line of text. The fixture registers the types
// once for the suite, and Tagged makes events whose tag is either set or left unset, a difference
// the locality and adoption tests depend on.
class EventHelpers : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ostra::InitTypes(); }

   static Ref<Tovan::Event::Event> Tagged(const char* tag) {
      Ref<Tovan::Event::Event> event(new Tovan::Event::Event);
      if (tag != nullptr) {
         event->SetChangeTag(tag);
      }
      return event;
   }
};

TEST_F(EventHelpers, ArgumentsNameTheEntityByIdWithAnEmptyName) {
   Ref<Tovan::Event::Event> event(new Tovan::Event::Event);
   Csi::SetEventHost(event.Get(), "host-1");
   // The second call replaces the first argument, so host-2 remains.
   Csi::SetEventHost(event.Get(), "host-2");
   Csi::SetEventVm(event.Get(), "vm-7");
   // An empty id is ignored for the virtual machine, so vm-7 stays, while the datastore call below
   // still makes an argument, with an empty id.
   Csi::SetEventVm(event.Get(), "");
   Csi::SetEventDatastore(event.Get(), "");

   ASSERT_NE(event->GetHost(), nullptr);
   EXPECT_EQ(event->GetHost()->GetHost()->GetId(), "host-2");
   EXPECT_EQ(event->GetHost()->GetHost()->GetManagedType()->GetName(), "tovan.HostSystem");
   EXPECT_EQ(event->GetHost()->GetName(), "");
   ASSERT_NE(event->GetVm(), nullptr);
   EXPECT_EQ(event->GetVm()->GetVm()->GetId(), "vm-7");
   EXPECT_EQ(event->GetVm()->GetVm()->GetManagedType()->GetName(), "tovan.VirtualMachine");
   ASSERT_NE(event->GetDs(), nullptr);
   EXPECT_EQ(event->GetDs()->GetDatastore()->GetId(), "");
   EXPECT_EQ(event->GetDs()->GetDatastore()->GetManagedType()->GetName(), "tovan.Datastore");
}

TEST_F(EventHelpers, FormatsExtendedAndPlainEvents) {
   Ref<Tovan::Event::EventEx> extended(new Tovan::Event::EventEx);
   extended->SetEventTypeId("com.zembla.brl.HA.InvalidMaster");
   Csi::SetEventVm(extended.Get(), "vm-3");
   Csi::SetEventHost(extended.Get(), "host-4");
   extended->SetChangeTag("host-4:-12:9");
   EXPECT_EQ(Csi::FormatEvent(*extended),
             "EventEx=com.zembla.brl.HA.InvalidMaster vm=vm-3 host=host-4 tag=host-4:-12:9");
   // A plain event is labelled with its type name, and absent arguments and an unset tag leave
   // their labels with nothing after the equals sign.
   EXPECT_EQ(Csi::FormatEvent(*Tagged(nullptr)), "Event=tovan.event.Event vm= host= tag=");
}

TEST_F(EventHelpers, ChangeTagsSayWhereAnEventWasRaised) {
   EXPECT_EQ(Csi::MakeChangeTag("host-1", -5, 7), "host-1:-5:7");
   // The extremes show that the middle number is signed and the last unsigned, each written in
   // full 32-bit range.
   EXPECT_EQ(Csi::MakeChangeTag("", std::numeric_limits<int32_t>::min(), 4294967295u),
             ":-2147483648:4294967295");

   // A tag is local when its host part is host-1 or empty. host-10 shares only a prefix with
   // host-1, and a tag without the two numbers or an unset one is not local.
   const struct Case {
      const char* tag;
      bool local; // on host-1
   } cases[] = {
       {"host-1:3:4", true},  {":3:4", true},    {"host-10:3:4", false},
       {"host-2:3:4", false}, {"host-1", false}, {nullptr, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.tag != nullptr ? c.tag : "(unset)");
      EXPECT_EQ(Csi::IsLocalEvent(*Tagged(c.tag), "host-1"), c.local);
   }
}

TEST_F(EventHelpers, AdoptsTheHostIdOnlyForTagsRaisedWithoutOne) {
   Ref<Tovan::Event::Event> early = Tagged(":3:4");
   EXPECT_TRUE(Csi::AdoptEventHostId("host-1", early.Get()));
   EXPECT_EQ(*early->GetChangeTag(), "host-1:3:4");
   ASSERT_NE(early->GetHost(), nullptr);
   EXPECT_EQ(early->GetHost()->GetHost()->GetId(), "host-1");

   // A tag that names another host and an unset tag are both refused, and no host argument is
   // added. The cast gives both list elements the same type, which the braced list needs.
   for (const char* tag : {"host-2:3:4", static_cast<const char*>(nullptr)}) {
      Ref<Tovan::Event::Event> other = Tagged(tag);
      EXPECT_FALSE(Csi::AdoptEventHostId("host-1", other.Get()));
      EXPECT_EQ(other->GetChangeTag().IsSet(), tag != nullptr);
      EXPECT_EQ(other->GetHost(), nullptr);
   }
}

} // namespace
