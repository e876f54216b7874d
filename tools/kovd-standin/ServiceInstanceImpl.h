// The fixed entry object "ServiceInstance", whose contents name the service's other objects.
#pragma once

#include "gen/tovan/InternalServiceInstanceContent.h"
#include "gen/tovan/ServiceInstance.h"
#include "gen/tovan/ServiceInstanceContent.h"
#include "tools/kovd-standin/ServedObject.h"

namespace KovdStandin {

// Answers the two retrieval calls with the two content objects given at construction. The
// references are const, so neither object can be exchanged later, and each call returns the same
// one. Standin fills both objects before it creates and registers this one, so a client finds the
// contents complete.
class ServiceInstanceImpl : public Tovan::ServiceInstance, public ServedObject {
public:
   ServiceInstanceImpl(Tovan::ServiceInstanceContent* content,
                       Tovan::InternalServiceInstanceContent* internal)
       : ServedObject("ServiceInstance"), content(content), internal(internal) {}
   void RetrieveServiceContent(Pelion::Ref<Tovan::ServiceInstanceContent>& returned) override {
      returned = content;
   }
   void
   RetrieveInternalContent(Pelion::Ref<Tovan::InternalServiceInstanceContent>& returned) override {
      returned = internal;
   }

private:
   const Pelion::Ref<Tovan::ServiceInstanceContent> content;
   const Pelion::Ref<Tovan::InternalServiceInstanceContent> internal;
};

} // namespace KovdStandin
