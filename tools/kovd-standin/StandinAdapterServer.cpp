// The stand-in's dispatch.
#include "tools/kovd-standin/StandinAdapterServer.h"

#include "gen/nalva/fault/ManagedObjectNotFound.h"
#include "gen/nalva/fault/SecurityError.h"
#include "ostra/Activation.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/property/CurrentActivation.h"
#include "pelion/main/Exception.h"
#include "tools/kovd-standin/Sessions.h"

#include <set>

namespace KovdStandin {
namespace {

// What a caller may call before it has logged in.
bool OpenBeforeLogin(const std::string& method) {
   static const std::set<std::string> kOpen = {"retrieveServiceContent", "acquireLocalTicket",
                                               "login"};
   return kOpen.count(method) != 0;
}

} // namespace

void StandinAdapterServer::Dispatch(Ostra::Activation* activation) {
   Ostra::ActivationScope scope(activation, Ostra::GetCurrentActivation());
   Pelion::Ref<SessionUser> user;
   if (!OpenBeforeLogin(activation->GetMethod()->GetName()) && !CallingUser(user)) {
      Pelion::Ref<Ostra::Fault::SecurityError> fault(new Ostra::Fault::SecurityError());
      fault->Throw();
   }
   Pelion::Ref<Ostra::ManagedObject> target;
   try {
      FindObject(activation->GetTarget(), target);
   } catch (const Pelion::NotFoundException&) {
      Pelion::Ref<Ostra::Fault::ManagedObjectNotFound> fault(
          new Ostra::Fault::ManagedObjectNotFound());
      fault->SetObj(activation->GetTarget());
      fault->Throw();
   }
   Pelion::Ref<Ostra::Any> result;
   try {
      activation->GetMethod()->Invoke(target.Get(), activation->GetArguments(), result);
   } catch (const Ostra::MethodFault::Exception& e) {
      activation->GetResponse()->SetFault(e.GetFault());
      return;
   }
   if (!activation->IsAnsweredLater()) {
      activation->GetResponse()->SetResult(result.Get());
   }
}

void StandinAdapterServer::FindObject(Ostra::MoRef* reference,
                                      Pelion::Ref<Ostra::ManagedObject>& out) {
   std::lock_guard<std::mutex> hold(tableLock);
   auto found = objects.find(reference->GetId());
   if (found == objects.end() || !found->second->GetType()->IsA(reference->GetManagedType())) {
      throw Pelion::NotFoundException("Object not found");
   }
   out = found->second;
}

void StandinAdapterServer::RegisterObject(Ostra::ManagedObject* object) {
   std::lock_guard<std::mutex> hold(tableLock);
   objects[object->GetMoRef()->GetId()] = object;
}

void StandinAdapterServer::UnregisterObject(Ostra::ManagedObject* object) {
   std::lock_guard<std::mutex> hold(tableLock);
   objects.erase(object->GetMoRef()->GetId());
}

void StandinAdapterServer::Clear() {
   std::map<std::string, Pelion::Ref<Ostra::ManagedObject>> gone;
   {
      std::lock_guard<std::mutex> hold(tableLock);
      gone.swap(objects);
   }
}

} // namespace KovdStandin
