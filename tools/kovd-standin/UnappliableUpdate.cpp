// An update that no mirror can apply: an assignment without value by path, which a client
// cache meets only when the server's updates and its copy have gone apart.
#include "tools/kovd-standin/UnappliableUpdate.h"

#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/Change/Op.h"
#include "gen/nalva/query/PropertyCollector/FilterUpdate.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate.h"
#include "gen/nalva/query/PropertyCollector/UpdateSet.h"
#include "ostra/MoRef.h"
#include "ostra/PropertyPath.h"
#include "pelion/core/ObjectImpl.h"

namespace KovdStandin {
namespace {

using Ostra::Core::PropertyCollector;

class ApplyingResponse : public Ostra::ActivationResponse, public Pelion::ObjectImpl {
public:
   ApplyingResponse(UnappliableUpdate& update, Ostra::ActivationResponse* sent)
       : update(update), sent(sent) {}
   void SetResult(Ostra::Any* value) override { sent->SetResult(update.Apply(value).Get()); }
   void SetFault(Ostra::MethodFault* fault) override { sent->SetFault(fault); }

private:
   UnappliableUpdate& update;
   const Pelion::Ref<Ostra::ActivationResponse> sent;
};

} // namespace

void UnappliableUpdate::Arm(const std::string& object, const std::string& at) {
   std::lock_guard<std::mutex> hold(lock);
   moid = object;
   path = at;
}

void UnappliableUpdate::Wrap(Ostra::Activation* activation, Pelion::Ref<Ostra::Activation>& out) {
   // Every wait is run so, since one may be waiting already when the command comes.
   Pelion::Ref<ApplyingResponse> response(new ApplyingResponse(*this, activation->GetResponse()));
   out = new Ostra::Activation(activation->GetTarget(), activation->GetMethod(),
                               activation->GetArguments(), activation->GetSession(),
                               activation->GetRequestContext(), response.Get(),
                               activation->GetVersion(), activation->GetSharedRequestText(),
                               activation->GetClockTolerance());
   out->SetTargetObject(activation->GetTargetObject());
}

Pelion::Ref<Ostra::Any> UnappliableUpdate::Apply(Ostra::Any* result) {
   auto* updates = dynamic_cast<PropertyCollector::UpdateSet*>(result);
   std::lock_guard<std::mutex> hold(lock);
   if (updates == nullptr || moid.empty()) {
      return result;
   }
   // A copy: the collector keeps what it sent to compare the next state with.
   Pelion::Ref<PropertyCollector::UpdateSet> copy(updates->Clone());
   for (size_t i = 0; i < copy->GetFilterSet()->GetLength(); ++i) {
      Ostra::DataArray<PropertyCollector::ObjectUpdate>* objects =
          copy->GetFilterSet()->Get(i)->GetObjectSet();
      for (size_t j = 0; j < objects->GetLength(); ++j) {
         PropertyCollector::ObjectUpdate* object = objects->Get(j);
         if (object->GetObj()->GetId() != moid) {
            continue;
         }
         Pelion::Ref<PropertyCollector::Change> change(new PropertyCollector::Change());
         change->SetName(Ostra::PropertyPath(path));
         change->SetOp(PropertyCollector::Change::Op::assign);
         object->GetChangeSet()->Append(change.Get());
         moid.clear();
         return copy;
      }
   }
   return result;
}

} // namespace KovdStandin
