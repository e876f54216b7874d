// What the end-to-end tests and the call benchmark serve: a gadget object, an adapter server
// for it, and the loopback pair of a SOAP adapter
// serving it and a stub of it over the SOAP stub adapter.
#pragma once

#include "gen/nalva/Nalva.h"
#include "gen/sctest/Sctest.h"
#include "ostra/CheckedCast.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Version.h"
#include "ostra/soapClient/SoapStubAdapter.h"
#include "ostra/soapServer/SoapAdapter.h"
#include "ostra/test/OneObjectAdapterServer.h"
#include "pelion/http/UserAgent.h"
#include "pelion/main/Exception.h"
#include "pelion/main/ObjectImpl.h"
#include "pelion/main/SessionPool.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/system/SystemFactory.h"

#include <string>

namespace SoapClientTest {

using Pelion::Ref;

inline Ostra::ManagedObjectType* GadgetType() {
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

// Serves the gadget; a task called as a task answers with a task.
class GadgetServer : public Ostra::Testing::OneObjectAdapterServer<Sctest::Task> {
public:
   GadgetServer() : OneObjectAdapterServer(new ServedGadget()) {}
};

// The gadget served on `port` in "sctest.version.v1" and a stub of it; `Close` stops both.
struct GadgetLoopback {
   GadgetLoopback(int32_t port, Pelion::SessionPool* sessions,
                  const Ostra::SoapStubAdapterDurations& durations)
       : version(Ostra::GetVersion("sctest.version.v1")) {
      Ref<Pelion::System::TCPServerSocket> socket;
      Pelion::System::GetSystemFactory()->CreateTCPServerSocket(socket);
      socket->Bind("127.0.0.1", port);
      Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
      Ostra::CreateSoapAdapter(logger, new GadgetServer(), socket.Get(), nullptr, nullptr, sessions,
                               soapAdapter);
      soapAdapter->AddVersion(version, 2, logger);
      soapAdapter->Start();
      Pelion::Http::CreateUserAgent(new Pelion::Http::TCPConnectionSpecImpl("127.0.0.1", port),
                                    client);
      Ostra::CreateSoapStubAdapter(client.Get(), "/sdk", version, nullptr, nullptr, durations,
                                   stubAdapter);
      Ref<Ostra::ManagedObject> made;
      GadgetType()->CreateStub(Ostra::MoRef::Create(GadgetType(), "g1").Get(), stubAdapter.Get(),
                               nullptr, made);
      gadget = Ostra::CheckedCast<Sctest::Gadget>(made.Get());
   }
   void Close() {
      stubAdapter->Close(nullptr);
      client->CloseIdleConnections();
      soapAdapter->Stop();
   }

   Ostra::Version* const version;
   Ref<Ostra::SoapAdapter> soapAdapter;
   Ref<Pelion::Http::UserAgent> client;
   Ref<Ostra::SoapStubAdapter> stubAdapter;
   Ref<Sctest::Gadget> gadget;
};

} // namespace SoapClientTest
