// The provider base: the lazily made journal and reference, change recording and the flush of
// the changes of a write hold.
#include "ostra/property/PropertyProviderMixin.h"

#include "lib/log/panic.h"
#include "ostra/FaultThrow.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/property/PropertyFetch.h"
#include "ostra/property/PropertyLog.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/LogLevel.h"

namespace Ostra {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;

PropertyProviderMixin::PropertyProviderMixin(std::string id) : id(std::move(id)) {
   LoadExtendedPropStats();
}

PropertyProviderMixin::~PropertyProviderMixin() {
   if (PropertyJournal* made = journal.load()) {
      made->DecRef();
   }
   if (MoRef* made = moRef.load()) {
      made->DecRef();
   }
}

MoRef* PropertyProviderMixin::GetMoRef() const {
   MoRef* current = moRef.load(std::memory_order_acquire);
   if (current != nullptr) {
      return current;
   }
   Pelion::Ref<MoRef> made = MoRef::Create(GetType(), id);
   MoRef* expected = nullptr;
   if (moRef.compare_exchange_strong(expected, made.Get(), std::memory_order_acq_rel)) {
      made->IncRef();
      return made.Get();
   }
   return expected;
}

PropertyJournal* PropertyProviderMixin::GetJournal() const {
   PropertyJournal* current = journal.load(std::memory_order_acquire);
   if (current != nullptr) {
      return current;
   }
   Pelion::Ref<PropertyJournal> made;
   CreatePropertyJournal(GetMoRef(), made);
   PropertyJournal* expected = nullptr;
   if (journal.compare_exchange_strong(expected, made.Get(), std::memory_order_acq_rel)) {
      made->IncRef();
      return made.Get();
   }
   return expected;
}

void PropertyProviderMixin::AddListener(ChangeListener* listener, const PropertyPathSet* interest) {
   GetJournal()->AddListener(listener, interest);
}

void PropertyProviderMixin::RemoveListener(ChangeListener* listener) {
   GetJournal()->RemoveListener(listener);
}

bool PropertyProviderMixin::HasChanged(int64_t base, const PropertyPathSet& paths) {
   return GetJournal()->HasChanged(base, paths);
}

void PropertyProviderMixin::GetJournalStats(Pelion::PerfCounter::LwStatsBuilder& builder) {
   GetJournal()->ReportStats(builder);
}

void PropertyProviderMixin::NotifyAllListeners() {
   GetJournal()->NotifyAllListeners();
}

void PropertyProviderMixin::RecordOp(int32_t op, const std::string& path) {
   Pelion::Service::Logger* log = GetProviderLogger();
   if (IsWriteLockedByCurrentThread()) {
      MergePendingChange(pendingChanges, path, op);
      LogAt(log, kLogVerbose, "RecordOp %1: %2, %3. Applied change to temp map.", id, path,
            OpName(op));
      return;
   }
   GetJournal()->RecordAndNotifyChange(path, op);
   LogAt(log, kLogVerbose, "RecordOp %1: %2, %3. Sent notification immediately.", id, path,
         OpName(op));
}

void PropertyProviderMixin::RecordAssign(const PropertyPathTemplate& path) {
   RecordOp(JournalOp::kAssign, path.ToString());
}

void PropertyProviderMixin::RecordAdd(const PropertyPathTemplate& path) {
   RecordOp(JournalOp::kAdd, path.ToString());
}

void PropertyProviderMixin::RecordRemove(const PropertyPathTemplate& path) {
   RecordOp(JournalOp::kRemove, path.ToString());
}

void PropertyProviderMixin::FlushPendingChanges() const {
   if (pendingChanges.empty()) {
      return;
   }
   std::vector<FetchResult> results;
   if (readCachedValues) {
      ManagedObjectType* type = GetMoRef()->GetManagedType();
      ManagedObject* self = const_cast<PropertyProviderMixin*>(this);
      results.reserve(pendingChanges.size());
      std::string last;
      for (const auto& [path, op] : pendingChanges) {
         std::string name = PropertyPath::GetElement(path, 0);
         if (name == last) {
            continue;
         }
         last = name;
         ManagedProperty* property = type->FindProperty(name);
         if (property == nullptr) {
            continue;
         }
         uint32_t index = static_cast<uint32_t>(property->GetIndex());
         try {
            PropertyStatsTimer timer(GetPropertyStatsCounter(property));
            uint64_t start = Pelion::System::GetMonotonicTime();
            Pelion::Ref<Any> value;
            InvokeGetter(self, property, value);
            WarnSlowFetch(Pelion::System::GetMonotonicTime() - start, property, GetMoRef());
            results.push_back({index, value, false, true});
         } catch (const MethodFault::Exception& e) {
            results.push_back({index, Pelion::Ref<Any>(e.GetFault()), true, true});
         } catch (const Pelion::Exception& e) {
            std::string text =
                Pelion::FormatString("Error fetching property %1.%2", GetMoRef(), name);
            results.push_back({index,
                               Pelion::Ref<Any>(CreateSystemError(text + ": " + e.what()).Get()),
                               true, true});
            LogAt(GetProviderLogger(), kLogError, "%1: %2", text, e);
         } catch (...) {
            Panic("Unexpected error fetching property %s.%s\n", GetMoRef()->ToString().c_str(),
                  name.c_str());
         }
      }
   }
   PathOpMap batch;
   batch.swap(pendingChanges);
   GetJournal()->CommitChangesAndNotify(batch, results);
}

void PropertyProviderMixin::_FetchProperty(ManagedProperty* property, Pelion::Ref<Any>& out) {
   bool lock = !(cacheFetchedValues || readCachedValues);
   for (;;) {
      uint64_t start = lock ? Pelion::System::GetMonotonicTime() : 0;
      ReadLockGuard guard(this, lock);
      if (!lock) {
         CachedValue cached = GetJournal()->LookupCachedValue(property);
         if (!cached.found) {
            lock = true;
            continue;
         }
         if (cached.fault) {
            CheckedCast<MethodFault>(cached.value.Get())->Throw();
         }
         out = cached.value;
         return;
      }
      uint64_t locked = Pelion::System::GetMonotonicTime();
      if (static_cast<int64_t>(locked - start) > GetLockWaitWarningThreshold()) {
         LogAt(GetProviderLogger(), Pelion::Service::kLogWarning,
               "_FetchProperty took %1 microseconds to lock %2", locked - start, GetMoRef());
      }
      InvokeGetter(this, property, out);
      WarnSlowFetch(Pelion::System::GetMonotonicTime() - locked, property, GetMoRef());
      if (cacheFetchedValues) {
         CachedValue stored;
         stored.value = out;
         stored.found = true;
         GetJournal()->StoreCachedValue(property, stored);
      }
      return;
   }
}

} // namespace Ostra
