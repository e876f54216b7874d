// Stub calls through the SOAP stub adapter to the runtime's SOAP adapter over loopback HTTP:
// plain and task calls, a property read, a declared fault and an asynchronous call.
#include "ostra/soapClient/test/ServedGadget.h"

#include "ostra/CheckedCast.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/soapClient/SoapStubAdapter.h"
#include "ostra/soapServer/SoapAdapter.h"
#include "pelion/http/UserAgent.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/net/test/SocketTestSupport.h"
#include "pelion/system/ScheduledItem.h"
#include "pelion/system/test/ThreadTestFlag.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {
using Pelion::Ref;
using SoapClientTest::GadgetServer;
using SoapClientTest::GadgetType;

class EndToEndTest : public Pelion::System::Testing::SocketTest {
protected:
   void SetUp() override {
      SocketTest::SetUp();
      Ostra::InitTypes();
      version = Ostra::GetVersion("sctest.version.v1");
      Ref<Pelion::System::TCPServerSocket> socket;
      Pelion::System::GetSystemFactory()->CreateTCPServerSocket(socket);
      const int32_t port = Pelion::System::Testing::FreePort();
      socket->Bind("127.0.0.1", port);
      Ostra::CreateSoapAdapter(Pelion::Service::GetDefaultLogger(), server.Get(), socket.Get(),
                               nullptr, nullptr, sessions.Get(), soapAdapter);
      soapAdapter->AddVersion(version, 2, Pelion::Service::GetDefaultLogger());
      soapAdapter->Start();
      Pelion::Http::CreateUserAgent(new Pelion::Http::TCPConnectionSpecImpl("127.0.0.1", port),
                                    client);
      Ostra::SoapStubAdapterDurations durations;
      durations.blockingTimeoutUs = 10000000;
      durations.pingIntervalUs = 10000;
      durations.pingTimeoutUs = 5000000;
      Ostra::CreateSoapStubAdapter(client.Get(), "/sdk", version, nullptr, nullptr, durations,
                                   stubAdapter);
      Ref<Ostra::ManagedObject> made;
      GadgetType()->CreateStub(Ostra::MoRef::Create(GadgetType(), "g1").Get(), stubAdapter.Get(),
                               nullptr, made);
      gadget = Ostra::CheckedCast<Sctest::Gadget>(made.Get());
   }
   void TearDown() override {
      stubAdapter->Close(nullptr);
      client->CloseIdleConnections();
      soapAdapter->Stop();
      SocketTest::TearDown();
   }
   Ostra::ManagedMethod* Method(const char* name) { return GadgetType()->FindMember(name).Get(); }

   Ostra::Version* version = nullptr;
   Ref<Pelion::SessionPoolImpl> sessions{
       new Pelion::SessionPoolImpl(60, 10, [] { return uint64_t{1}; })};
   Ref<GadgetServer> server{new GadgetServer()};
   Ref<Ostra::SoapAdapter> soapAdapter;
   Ref<Pelion::Http::UserAgent> client;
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
   ASSERT_TRUE(Pelion::System::Testing::WaitUntil([&] {
      std::lock_guard<std::mutex> hold(mutex);
      return done;
   }));
   EXPECT_EQ(text, "echo: later");
}

} // namespace
