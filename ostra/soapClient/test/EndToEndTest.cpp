// Stub calls through the SOAP stub adapter to the runtime's SOAP adapter over loopback HTTP:
// plain and task calls, a property read, a declared fault and an asynchronous call.
#include "ostra/soapClient/test/ServedGadget.h"

#include "ostra/CheckedCast.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/net/test/SocketTestSupport.h"
#include "pelion/system/ScheduledItem.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

namespace {
using Pelion::Ref;
using SoapClientTest::GadgetType;

class EndToEndTest : public Pelion::System::Testing::SocketTest {
protected:
   void SetUp() override {
      SocketTest::SetUp();
      Ostra::InitTypes();
      Ostra::SoapStubAdapterDurations durations;
      durations.blockingTimeoutUs = 10000000;
      durations.pingIntervalUs = 10000;
      durations.pingTimeoutUs = 5000000;
      loopback = std::make_unique<SoapClientTest::GadgetLoopback>(KelTest::FreeLoopbackPort(),
                                                                  sessions.Get(), durations);
      stubAdapter = loopback->stubAdapter;
      gadget = loopback->gadget;
   }
   void TearDown() override {
      loopback->Close();
      loopback.reset();
      SocketTest::TearDown();
   }
   Ostra::ManagedMethod* Method(const char* name) { return GadgetType()->FindMember(name).Get(); }

   Ref<Pelion::SessionPoolImpl> sessions{
       new Pelion::SessionPoolImpl(60, 10, [] { return uint64_t{1}; })};
   std::unique_ptr<SoapClientTest::GadgetLoopback> loopback;
   Ref<Ostra::SoapStubAdapter> stubAdapter;
   Ref<Sctest::Gadget> gadget;
};

TEST_F(EndToEndTest, PlainAndTaskCallsAndAPropertyRead) {
   Ref<Sctest::Item> item;
   gadget->Echo("hello", item);
   ASSERT_TRUE(item);
   EXPECT_EQ(item->GetText(), "echo: hello");
   std::string label;
   gadget->GetLabel(label);
   EXPECT_EQ(label, "served");

   const Ostra::Arguments size{Ostra::Primitive<int>::Create(21)};
   Ref<Ostra::Any> task;
   stubAdapter->InvokeSync(gadget->GetMoRef(), Method("resize"), size, nullptr, task);
   auto* reference = dynamic_cast<Ostra::MoRef*>(task.Get());
   ASSERT_NE(reference, nullptr);
   EXPECT_EQ(reference->GetId(), "task-1");
   Ref<Ostra::Any> own;
   stubAdapter->InvokeSyncPlain(gadget->GetMoRef(), Method("resize"), size, nullptr, own);
   auto* doubled = dynamic_cast<Ostra::Primitive<int>*>(own.Get());
   ASSERT_NE(doubled, nullptr);
   EXPECT_EQ(doubled->GetValue(), 42);
}

TEST_F(EndToEndTest, TheServersFaultArrivesAsItsType) {
   Ref<Sctest::Item> item;
   try {
      gadget->Echo("refuse", item);
      ADD_FAILURE() << "no fault";
   } catch (const Sctest::Broken::Exception& e) {
      EXPECT_EQ(static_cast<Sctest::Broken*>(e.GetFault())->GetWhat(), "the gears");
   }
   EXPECT_FALSE(item);
}

TEST_F(EndToEndTest, AnAsynchronousCall) {
   std::mutex mutex;
   bool done = false;
   std::string text;
   Ref<Pelion::System::ScheduledItem> call;
   stubAdapter->InvokeAsync(
       gadget->GetMoRef(), Method("echo"), {Ostra::Primitive<std::string>::Create("later")},
       nullptr,
       [&](Pelion::Exception* error, Ostra::Any* result) {
          std::lock_guard<std::mutex> hold(mutex);
          auto* item = dynamic_cast<Sctest::Item*>(result);
          text = error != nullptr ? error->what() : item != nullptr ? item->GetText() : "(none)";
          done = true;
       },
       call);
   ASSERT_TRUE(KelTest::WaitUntil([&] {
      std::lock_guard<std::mutex> hold(mutex);
      return done;
   }));
   EXPECT_EQ(text, "echo: later");
}

} // namespace
