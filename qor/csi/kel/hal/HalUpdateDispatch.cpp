// The dispatch of one update set.
#include "qor/csi/kel/hal/HalUpdateDispatch.h"

#include "gen/nalva/query/PropertyCollector/FilterUpdate.h"
#include "ostra/LogAt.h"

#include <exception>
#include <vector>

namespace HalUpdateDispatch {
namespace {

namespace PC = Ostra::Core;

bool SameReference(Ostra::MoRef* a, Ostra::MoRef* b) {
   return a != nullptr && b != nullptr && a->GetId() == b->GetId() &&
          a->GetManagedType() == b->GetManagedType();
}

void Hand(KelHalPropertyListener* listener, PC::PropertyCollector::FilterUpdate* update,
          Pelion::Service::Logger* logger) {
   Pelion::Ref<Ostra::DataArray<PC::PropertyCollector::ObjectUpdate>> objects(
       update->GetObjectSet());
   if (!objects || objects->GetLength() == 0) {
      return;
   }
   // A listener that throws loses its batch; the others and the loop go on.
   try {
      listener->ProcessUpdates(objects);
   } catch (const Pelion::Exception& e) {
      Ostra::LogAt(logger, Pelion::Service::kLogError, "[HalCnx] Error processing updates: %1", e);
   } catch (const std::exception& e) {
      Ostra::LogAt(logger, Pelion::Service::kLogError, "[HalCnx] Error processing updates: %1",
                   e.what());
   }
}

} // namespace

void Dispatch(PC::PropertyCollector::UpdateSet* updates, const std::list<Entry>& listeners,
              KelHalPropertyListener* publisher, Pelion::Service::Logger* logger) {
   std::vector<Pelion::Ref<PC::PropertyCollector::FilterUpdate>> left;
   for (size_t i = 0; updates->GetFilterSet() && i < updates->GetFilterSet()->GetLength(); ++i) {
      left.emplace_back(updates->GetFilterSet()->Get(i));
   }
   for (const Entry& entry : listeners) {
      for (auto update = left.begin(); update != left.end(); ++update) {
         if (SameReference((*update)->GetFilter(), entry.first.Get())) {
            Hand(entry.second.Get(), update->Get(), logger);
            left.erase(update);
            break;
         }
      }
   }
   for (const Pelion::Ref<PC::PropertyCollector::FilterUpdate>& update : left) {
      if (publisher != nullptr) {
         Hand(publisher, update.Get(), logger);
      }
   }
}

} // namespace HalUpdateDispatch
