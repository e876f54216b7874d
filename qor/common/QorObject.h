// The base of the managed objects that the shared runtime and the agent implement: change
// recording held back until the SOAP endpoints run, per-property change statistics, and an
// object lock that is one recursive named mutex.
#pragma once

#include "ostra/property/PropertyProviderMixin.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Ostra {
class Any;
}

class QorMoBase : public virtual Ostra::PropertyProviderMixin, public Pelion::ObjectImpl {
public:
   // "qord/enablePropCache", read on the first call (a bad value passes to the caller and is
   // read again next time).
   static bool IsPropertyCacheEnabled();

   // Dropped before the SOAP adapters run; afterwards recorded and counted under
   // "InventoryStats/PropertyStats/<operation>" with the class and the path, keys removed.
   void RecordOp(int32_t op, const std::string& path) override;
   // The write-release hook: publishes the pending changes once the adapters run.
   void OnWriteRelease() const override { FlushPendingChanges(); }
   void FlushPendingChanges() const;

   virtual void GetOwnerEntity(Pelion::Ref<Ostra::Any>& out) = 0;
   virtual void GetEntity(Pelion::Ref<Ostra::Any>& out) = 0;

   // The statistics path of a property path: every key between brackets removed.
   static std::string StatsPath(const std::string& path);

protected:
   QorMoBase(const std::string& id, bool cacheProperties);
   ~QorMoBase() override;
};

// The object lock is a recursive QorMutex named "QorMoMutexed(<type>)#<id>", made on first
// use; read and write holds are the same exclusive hold, and only the outermost release
// publishes the recorded changes.
class QorMoMutexed : public QorMoBase {
public:
   void LockRead() const override;
   void LockWrite() const override;
   void Unlock() const override;
   bool IsReadLockedByCurrentThread() const override;
   bool IsWriteLockedByCurrentThread() const override;
   bool IsNotLockedByCurrentThread() const override;
   // Stops the process: an exclusive hold cannot be upgraded.
   bool TryUpgrade() const override;
   // The holder keeps its exclusive hold.
   void Downgrade() const override {}

   QorMutex& GetMutex() const;

protected:
   QorMoMutexed(const std::string& id, int32_t level, bool flag = true,
                bool cacheProperties = false);
   ~QorMoMutexed() override;

private:
   // Touched only by the holder.
   mutable int32_t lockDepth = 0;
   const int32_t level;
   const bool flag;
   mutable std::atomic<QorMutex*> mutex{nullptr};
};
