// What the server tests serve: a greeter object and an adapter server that runs its calls,
// synchronously or from a later pool work item.
#pragma once

#include "gen/soapservertest/Soapservertest.h"
#include "ostra/Activation.h"
#include "ostra/CheckedCast.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/test/OneObjectAdapterServer.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <functional>
#include <mutex>
#include <string>

namespace SoapServerTest {

using Pelion::Ref;

inline Ostra::ManagedObjectType* GreeterType() {
   return Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Soapservertest::Greeter>());
}

// Greet answers by its argument: "refuse" (declared fault), "unlisted" (undeclared fault),
// "internal" (another exception), "badmood" (a result the writer cannot finish), else a
// greeting.
class TestGreeter : public Soapservertest::Greeter, public Pelion::ObjectImpl {
public:
   TestGreeter() : moref(Ostra::MoRef::Create(GreeterType(), "g-1")) {}

   Ostra::MoRef* GetMoRef() const override { return moref.Get(); }
   void Greet(const std::string& who, Ref<Soapservertest::Greeting>& returned) override {
      if (who == "refuse") {
         Ref<Soapservertest::Fault::Refused> fault(new Soapservertest::Fault::Refused());
         fault->SetWho(who);
         fault->SetMessage("not you");
         fault->Throw();
      }
      if (who == "unlisted") {
         Ref<Soapservertest::Fault::Unlisted> fault(new Soapservertest::Fault::Unlisted());
         fault->Throw();
      }
      if (who == "internal") {
         throw Pelion::InvalidStateException("greeter broke");
      }
      returned = new Soapservertest::Greeting();
      returned->SetText("hello, " + who);
      returned->SetMood(who == "badmood" ? static_cast<Soapservertest::Mood>(99)
                                         : Soapservertest::Mood::calm);
   }
   void Start(const std::string& label, std::string& returned) override {
      returned = "started " + label;
   }
   void GetName(std::string& out) override { out = "front door"; }

private:
   Ref<Ostra::MoRef> moref;
};

class TestSessionAuth : public Pelion::SessionAuthData, public Pelion::ObjectImpl {
public:
   std::string GetUserName() const override { return "tester"; }
};

// Dispatch runs the call on the dispatching thread and lets its exceptions go to the
// dispatcher, except for a first argument "later", which is answered from a new pool work
// item after Dispatch returned. A first argument "login" logs the session in first. Task
// methods called as tasks answer with a task reference.
class TestAdapterServer : public Ostra::Testing::OneObjectAdapterServer<Soapservertest::Task> {
public:
   TestAdapterServer() : OneObjectAdapterServer(new TestGreeter()) {}

   void DispatchPlainTaskCall(Ostra::Activation* activation) override {
      Record(activation, "plain task");
      Answer(activation, false);
   }
   void Dispatch(Ostra::Activation* activation) override {
      Record(activation, "dispatch");
      if (FirstArgument(activation) == "later") {
         Ref<Ostra::Activation> held(activation);
         Ref<TestAdapterServer> self(this);
         Pelion::System::GetCurrentThreadPool()->QueueWork([self, held] {
            try {
               self->Answer(held.Get(), held->GetMethod()->IsTask());
            } catch (const Ostra::MethodFault::Exception& e) {
               held->GetResponse()->SetFault(e.GetFault());
            }
         });
         return;
      }
      Answer(activation, activation->GetMethod()->IsTask());
   }

   // Called on the dispatching thread, before the call runs.
   std::function<void(Ostra::Activation*)> onDispatch;

   std::string Path() const {
      std::lock_guard<std::mutex> hold(mutex);
      return path;
   }
   // The first argument of every call, in order, separated by spaces.
   std::string Calls() const {
      std::lock_guard<std::mutex> hold(mutex);
      return calls;
   }
   std::string VersionName() const {
      std::lock_guard<std::mutex> hold(mutex);
      return versionName;
   }

private:
   static std::string FirstArgument(Ostra::Activation* activation) {
      const auto& arguments = activation->GetArguments();
      auto* text = arguments.empty()
                       ? nullptr
                       : dynamic_cast<Ostra::Primitive<std::string>*>(arguments[0].Get());
      return text != nullptr ? text->GetValue() : std::string();
   }

   void Record(Ostra::Activation* activation, const char* how) {
      if (onDispatch) {
         onDispatch(activation);
      }
      std::lock_guard<std::mutex> hold(mutex);
      path = how;
      calls += FirstArgument(activation) + " ";
      versionName = activation->GetVersion()->GetName();
   }

   void Answer(Ostra::Activation* activation, bool answerWithTask) {
      if (FirstArgument(activation) == "login") {
         activation->GetSession()->SetAuthData(new TestSessionAuth());
      }
      Run(activation, answerWithTask);
   }

   mutable std::mutex mutex;
   std::string path;
   std::string versionName;
   std::string calls;
};

} // namespace SoapServerTest
