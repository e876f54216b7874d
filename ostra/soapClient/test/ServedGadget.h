// What the end-to-end tests and the call benchmark serve: a gadget object, an adapter server
// for it, and the gadget served on loopback with a stub of it.
#pragma once

#include "gen/sctest/Sctest.h"
#include "ostra/CheckedCast.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/soapClient/test/SoapLoopback.h"
#include "ostra/test/OneObjectAdapterServer.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/main/SessionPool.h"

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
struct GadgetLoopback : SoapLoopback {
   GadgetLoopback(int32_t port, Pelion::SessionPool* sessions,
                  const Ostra::SoapStubAdapterDurations& durations)
       : SoapLoopback(new GadgetServer(), Ostra::GetVersion("sctest.version.v1"), port, sessions,
                      durations) {
      Ref<Ostra::ManagedObject> made;
      GadgetType()->CreateStub(Ostra::MoRef::Create(GadgetType(), "g1").Get(), stubAdapter.Get(),
                               nullptr, made);
      gadget = Ostra::CheckedCast<Sctest::Gadget>(made.Get());
   }

   Ref<Sctest::Gadget> gadget;
};

} // namespace SoapClientTest
