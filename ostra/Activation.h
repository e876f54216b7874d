// One incoming method invocation on its way to a managed object.
#pragma once

#include "ostra/ActivationResponse.h"
#include "ostra/Any.h"
#include "ostra/ManagedObject.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/RequestContext.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/main/Session.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ostra {

class Version;

// Filled by the request dispatcher; the target object is found later by the adapter server.
// The state words belong to the adapter server's implementation and the property provider.
class Activation : public Pelion::ObjectImpl {
public:
   Activation(MoRef* target, ManagedMethod* method, const std::vector<Pelion::Ref<Any>>& arguments,
              Pelion::Session* session, RequestContext* context, ActivationResponse* response,
              const Version* version, std::shared_ptr<const std::string> requestText,
              int64_t clockTolerance);

   MoRef* GetTarget() const { return target.Get(); }
   ManagedObject* GetTargetObject() const { return targetObject.Get(); }
   void SetTargetObject(ManagedObject* object) { targetObject = object; }
   ManagedMethod* GetMethod() const { return method.Get(); }
   const std::vector<Pelion::Ref<Any>>& GetArguments() const { return arguments; }
   Pelion::Session* GetSession() const { return session.Get(); }
   RequestContext* GetRequestContext() const { return context.Get(); }
   ActivationResponse* GetResponse() const { return response.Get(); }
   // Puts a sink in front of the response (one that passes the answer on); only before the
   // call is handed to another thread.
   void SetResponse(ActivationResponse* wrapper) { response = wrapper; }
   const Version* GetVersion() const { return version; }
   // The raw request when its SOAP header carried WS-Security content, else empty.
   const std::string& GetRequestText() const { return *requestText; }
   const std::shared_ptr<const std::string>& GetSharedRequestText() const { return requestText; }
   // Seconds.
   int64_t GetClockTolerance() const { return clockTolerance; }

   // Set by a method that answers through the response after it returned (the property
   // collector's waits); whoever runs the call then writes no reply of its own.
   void MarkAnsweredLater() { answeredLater.store(true); }
   bool IsAnsweredLater() const { return answeredLater.load(); }

   uint8_t GetStateFlags() const { return stateFlags; }
   void SetStateFlags(uint8_t flags) { stateFlags = flags; }
   uint32_t GetStateWord(int index) const { return stateWords[index & 1]; }
   void SetStateWord(int index, uint32_t word) { stateWords[index & 1] = word; }

private:
   const Pelion::Ref<MoRef> target;
   Pelion::Ref<ManagedObject> targetObject;
   const Pelion::Ref<ManagedMethod> method;
   const std::vector<Pelion::Ref<Any>> arguments;
   const Pelion::Ref<Pelion::Session> session;
   const Pelion::Ref<RequestContext> context;
   Pelion::Ref<ActivationResponse> response;
   const Version* const version;
   const std::shared_ptr<const std::string> requestText;
   const int64_t clockTolerance;
   std::atomic<bool> answeredLater{false};
   uint8_t stateFlags = 0;
   uint32_t stateWords[2] = {0, 0};
};

} // namespace Ostra
