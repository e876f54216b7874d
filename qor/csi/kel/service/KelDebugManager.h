// The agent's debug manager: a keyed store of test and diagnosis hooks, each a tag with an
// optional data object, switched on and off at run time by API clients.
#pragma once

#include "gen/csi/DebugData.h"
#include "gen/csi/DebugManager.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/service/KelManagedObject.h"

#include <string>
#include <unordered_map>

class KelDebugManager : public virtual Csi::DebugManager, public KelManagedObject {
public:
   KelDebugManager();

   // Sets the tag's data (null allowed), replacing what it carried.
   void EnableTag(const std::string& tag, Csi::DebugData* additionalData) override;
   // An absent tag is no error.
   void DisableTag(const std::string& tag) override;
   // True also for a tag without data.
   void IsTagEnabled(const std::string& tag, bool& returned) override;
   // Null when the tag is absent or has no data; the data is shared, not copied.
   void GetTagData(const std::string& tag, Pelion::Ref<Csi::DebugData>& returned) override;
   void Reset() override;

private:
   const Pelion::Ref<QorMutex> mutex;
   std::unordered_map<std::string, Pelion::Ref<Csi::DebugData>> tags;
};

namespace Csi {

// Makes the process's debug manager "kelDebugManager" (releasing an earlier one) and
// registers it with the object mapper. Always true; a start step.
bool CreateKelDebugManager();
// The process's debug manager, null before CreateKelDebugManager.
KelDebugManager* GetKelDebugManager();

} // namespace Csi
