// The shared runtime's managed-object base and its recursive object lock.
#include "qor/common/QorObject.h"

#include "lib/log/panic.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/perfCounter/LwStatsBuilder.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorOstra.h"
#include "qor/common/QorProfiler.h"

// The property-cache switch, read once.
bool QorMoBase::IsPropertyCacheEnabled() {
   static const bool enabled = [] {
      bool value = true;
      if (Pelion::Service::Config* config = QorConfig::GetConfig()) {
         Pelion::Ref<Pelion::Service::Config::View> root;
         config->GetRootView(root);
         root->GetBool("qord/enablePropCache", value);
      }
      return value;
   }();
   return enabled;
}

QorMoBase::QorMoBase(const std::string& id, bool cacheProperties)
    : Ostra::PropertyProviderMixin(id) {
   const bool cache = IsPropertyCacheEnabled() && cacheProperties;
   cacheFetchedValues = cache;
   readCachedValues = cache;
}

QorMoBase::~QorMoBase() = default;

std::string QorMoBase::StatsPath(const std::string& path) {
   std::string out = path;
   size_t open = out.find('[');
   while (open != std::string::npos) {
      const size_t close = out.find(']', open + 1);
      if (close == std::string::npos) {
         break;
      }
      out.erase(open + 1, close - open - 1);
      open = out.find('[', open + 2);
   }
   return out;
}

void QorMoBase::RecordOp(int32_t op, const std::string& path) {
   if (!QorOstra::AdaptersStarted()) {
      return;
   }
   Ostra::PropertyProviderMixin::RecordOp(op, path);
   const char* operation = nullptr;
   switch (op) {
   case 0:
      operation = "RecordAdd";
      break;
   case 1:
      operation = "RecordRemove";
      break;
   case 2:
      operation = "RecordAssign";
      break;
   default:
      Panic("NOT_REACHED %s:%d\n", "zindle/qor/common/qorObject", 74);
   }
   Pelion::PerfCounter::LwStatsBuilder& stats = QorProfiler::GetThreadStats();
   stats.PushLevel();
   stats.PushName(std::string("InventoryStats/PropertyStats/") + operation);
   stats.PushNameValue("Class", GetMoRef()->GetManagedType()->GetName());
   stats.PushNameValue("PropertyPath", StatsPath(path));
   stats.AddSample("Count", 1);
   stats.PopName();
   stats.PopName();
   stats.AddSample("Count", 1);
   stats.PopName();
   stats.PopLevel();
}

void QorMoBase::FlushPendingChanges() const {
   if (QorOstra::AdaptersStarted()) {
      Ostra::PropertyProviderMixin::FlushPendingChanges();
   }
}

QorMoMutexed::QorMoMutexed(const std::string& id, int32_t level, bool flag, bool cacheProperties)
    : Ostra::PropertyProviderMixin(id), QorMoBase(id, cacheProperties), level(level), flag(flag) {}

QorMoMutexed::~QorMoMutexed() {
   if (QorMutex* installed = mutex.load()) {
      installed->DecRef();
   }
}

QorMutex& QorMoMutexed::GetMutex() const {
   QorMutex* installed = mutex.load(std::memory_order_acquire);
   if (installed != nullptr) {
      return *installed;
   }
   Ostra::MoRef* reference = GetMoRef();
   auto* made = new QorMutex("QorMoMutexed(" + reference->GetManagedType()->GetName() + ")#" +
                                 reference->GetId(),
                             level, flag);
   made->IncRef();
   QorMutex* expected = nullptr;
   if (mutex.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
      return *made;
   }
   made->DecRef();
   return *expected;
}

void QorMoMutexed::LockRead() const {
   LockWrite();
}

void QorMoMutexed::LockWrite() const {
   QorMutex& held = GetMutex();
   if (held.IsLockedByCurrentThread()) {
      ++lockDepth;
   } else {
      held.Lock();
   }
}

void QorMoMutexed::Unlock() const {
   QorMutex& held = GetMutex();
   if (lockDepth > 0) {
      --lockDepth;
      return;
   }
   OnWriteRelease();
   held.Unlock();
}

bool QorMoMutexed::IsReadLockedByCurrentThread() const {
   return GetMutex().IsLockedByCurrentThread();
}

bool QorMoMutexed::IsWriteLockedByCurrentThread() const {
   return GetMutex().IsLockedByCurrentThread();
}

bool QorMoMutexed::IsNotLockedByCurrentThread() const {
   return !GetMutex().IsLockedByCurrentThread();
}

bool QorMoMutexed::TryUpgrade() const {
   Panic("NOT_IMPLEMENTED %s:%d\n", "zindle/qor/public/qorObject", 179);
}
