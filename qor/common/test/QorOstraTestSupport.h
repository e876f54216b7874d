// What the tests of incoming calls serve: a widget managed object whose methods succeed, fail
// or block as their argument says, an adapter server that dispatches through the runtime, and
// a response sink that records what the caller was told.
#pragma once

#include "gen/qortest/Qortest.h"
#include "ostra/Activation.h"
#include "ostra/AdapterServer.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/test/PassThroughAdapterServer.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorObject.h"
#include "qor/common/QorOstra.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/common/test/QorLroTestSupport.h"

#include <stdexcept>
#include <string>

namespace QorTest {

inline Ostra::ManagedObjectType* WidgetType() {
   return static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Widget>());
}

// "fault": NotSupported; "core": InvalidStateException; "mismatch": a type mismatch; "std": an
// exception outside the core family; "nomethod": MethodNotFound; "block": waits for `release`.
class TestWidget : public virtual Widget, public QorMoMutexed {
public:
   explicit TestWidget(const std::string& id, bool cacheProperties = false)
       : Ostra::PropertyProviderMixin(id), QorMoMutexed(id, 0, true, cacheProperties) {}

   // "later" answers through the response before returning, as the collector's waits may.
   void Ping(const std::string& text, std::string& returned) override {
      returned = "pong:" + text;
      if (text == "later") {
         Ostra::Activation* current = Ostra::GetCurrentActivation();
         current->MarkAnsweredLater();
         current->GetResponse()->SetResult(Ostra::Primitive<std::string>::Create(returned).Get());
      }
   }
   void Login(const std::string&, const std::string&, const std::string&, const std::string&,
              std::string&) override {
      Pelion::Ref<Ostra::Fault::InvalidArgument> fault(new Ostra::Fault::InvalidArgument());
      fault->SetInvalidProperty("userName");
      fault->Throw();
   }
   void Fail(const std::string& kind) override { Act(kind); }
   void Work(const std::string& kind) override { Act(kind); }
   void GetLabel(std::string& out) override { out = "label"; }
   void GetName(std::string& out) override { out = "widget one"; }
   void GetEffectiveRole(Pelion::Ref<Ostra::Array<int>>& out) override { out = nullptr; }
   void GetOwnerEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }
   void GetEntity(Pelion::Ref<Ostra::Any>& out) override { out = GetMoRef(); }

   KelTest::ThreadTestFlag release;
   Events started;

private:
   void Act(const std::string& kind) {
      started.Add(kind);
      if (kind == "fault") {
         Pelion::Ref<Ostra::Fault::NotSupported> fault(new Ostra::Fault::NotSupported());
         fault->Throw();
      }
      if (kind == "core") {
         throw Pelion::InvalidStateException();
      }
      if (kind == "mismatch") {
         throw Pelion::TypeMismatchException("Type Mismatch: expected: int, got: string");
      }
      if (kind == "std") {
         throw std::runtime_error("plain failure");
      }
      if (kind == "nomethod") {
         Pelion::Ref<Ostra::Fault::MethodNotFound> fault(new Ostra::Fault::MethodNotFound());
         fault->Throw();
      }
      if (kind == "block") {
         release.WaitFor();
      }
   }
};

// Dispatches every call through the runtime; objects are those of the mapper.
class TestAdapterServer : public Ostra::Testing::PassThroughAdapterServer {
public:
   void DispatchPlainTaskCall(Ostra::Activation*) override {
      Pelion::Ref<Ostra::Fault::NotSupported> fault(new Ostra::Fault::NotSupported());
      fault->Throw();
   }
   void Dispatch(Ostra::Activation* activation) override {
      QorOstra::DispatchActivation(activation);
   }
   void FindObject(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out) override {
      if (!ManagedObjectMapper::Find(reference, out)) {
         throw Pelion::NotFoundException("Object not found");
      }
   }
   void RegisterObject(Ostra::ManagedObject* object) override {
      ManagedObjectMapper::Register(object);
   }
   void UnregisterObject(Ostra::ManagedObject* object) override {
      ManagedObjectMapper::Unregister(object);
   }
};

// Notes every answer: "result:<text>" (the string value, or the reference's id) or
// "fault:<type name>".
class RecordingResponse : public Ostra::ActivationResponse, public Pelion::ObjectImpl {
public:
   void SetResult(Ostra::Any* value) override {
      std::string text = "(null)";
      if (auto* plain = dynamic_cast<Ostra::Primitive<std::string>*>(value)) {
         text = plain->GetValue();
      } else if (auto* reference = dynamic_cast<Ostra::MoRef*>(value)) {
         text = reference->GetId();
      }
      answers.Add("result:" + text);
   }
   void SetFault(Ostra::MethodFault* fault) override {
      std::string text = fault->GetType()->GetName();
      if (auto* systemError = dynamic_cast<Ostra::Fault::SystemError*>(fault)) {
         text += "(" + systemError->GetReason() + ")";
      }
      answers.Add("fault:" + text);
   }
   Events answers;
};

// An activation of `method` on `target` with string arguments.
inline Pelion::Ref<Ostra::Activation> MakeCall(Ostra::MoRef* target, const std::string& method,
                                               const std::vector<std::string>& arguments,
                                               Ostra::ActivationResponse* response) {
   Pelion::Ref<Ostra::ManagedMethod> found = target->GetManagedType()->FindMember(method);
   std::vector<Pelion::Ref<Ostra::Any>> values;
   for (const std::string& argument : arguments) {
      values.emplace_back(Ostra::Primitive<std::string>::Create(argument));
   }
   return Pelion::Ref<Ostra::Activation>(new Ostra::Activation(
       target, found.Get(), values, nullptr, nullptr, response,
       Ostra::GetVersion("qortest.version.version1"), std::make_shared<const std::string>(), 0));
}

// The runtime set up as the agent does, with one widget "w-1" registered.
inline Pelion::Ref<TestWidget> StartRuntime(int32_t maxThreads = 8) {
   Pelion::Ref<TestAdapterServer> server(new TestAdapterServer());
   QorOstra::Init(server.Get());
   StartScheduler(maxThreads);
   Pelion::Ref<TestWidget> widget(new TestWidget("w-1"));
   ManagedObjectMapper::Register(widget.Get());
   return widget;
}

} // namespace QorTest
