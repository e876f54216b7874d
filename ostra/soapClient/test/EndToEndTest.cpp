// Stub calls through the SOAP stub adapter to the runtime's SOAP adapter over loopback HTTP:
// plain and task calls, a property read, a declared fault and an asynchronous call.
#include "gen/nalva/Nalva.h"
#include "gen/sctest/Sctest.h"
#include "ostra/Activation.h"
#include "ostra/ActivationResponse.h"
#include "ostra/AdapterServer.h"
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

Ostra::ManagedObjectType* GadgetType() {
   return Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Sctest::Gadget>());
}

// Echoes its argument, or refuses "refuse" with the declared fault.
class ServedGadget : public Sctest::Gadget, public Pelion::ObjectImpl {
public:
   Ostra::MoRef* GetMoRef() const override { return moref.Get(); }
   void Echo(const std::string& text, Ref<Sctest::Item>& returned) override {
      if (text == "refuse") {
         Ref<Sctest::Broken> fault(new Sctest::Broken());
         fault->SetWhat("the gears");
         fault->Throw();
      }
      returned = new Sctest::Item();
      returned->SetText("echo: " + text);
   }
   void Resize(const int& size, int& returned) override { returned = size * 2; }
   void GetLabel(std::string& out) override { out = "served"; }

private:
   const Ref<Ostra::MoRef> moref = Ostra::MoRef::Create(GadgetType(), "g1");
};

// Runs every call on the dispatching thread; a task called as a task answers with a task.
class GadgetServer : public Ostra::AdapterServer, public Pelion::ObjectImpl {
public:
   void DispatchPlainTaskCall(Ostra::Activation* activation) override { Run(activation, false); }
   void Dispatch(Ostra::Activation* activation) override {
      Run(activation, activation->GetMethod()->IsTask());
   }
   bool Validate(Ostra::Activation*) override { return true; }
   void ProcessResult(Ostra::Activation*, Ostra::Any* value, Ref<Ostra::Any>& out) override {
      out = value;
   }
   void AddValidator(Ostra::ActivationValidator*) override {}
   void AddResultProcessor(Ostra::ResultProcessor*) override {}
   void FindObject(Ostra::MoRef* reference, Ref<Ostra::ManagedObject>& out) override {
      if (reference->GetId() != gadget->GetMoRef()->GetId()) {
         throw Pelion::NotFoundException();
      }
      out = gadget.Get();
   }
   void RegisterObject(Ostra::ManagedObject*) override {}
   void UnregisterObject(Ostra::ManagedObject*) override {}

private:
   void Run(Ostra::Activation* activation, bool asTask) {
      Ref<Ostra::ManagedObject> target;
      FindObject(activation->GetTarget(), target);
      Ref<Ostra::Any> result;
      activation->GetMethod()->Invoke(target.Get(), activation->GetArguments(), result);
      if (asTask) {
         result = Ostra::MoRef::Create(
             Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Sctest::Task>()),
             "task-1");
      }
      activation->GetResponse()->SetResult(result.Get());
   }

   const Ref<ServedGadget> gadget{new ServedGadget()};
};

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
