// A slave's results of one placement type, sent to the master in message 13.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Csi::Execution {

class ExecutionCommandUpdate : public Pelion::ObjectImpl {
public:
   ExecutionCommandUpdate(int32_t placementType, const std::string& hostId,
                          const std::string& opId);

   // Reads a whole update text; false (logged) at the first bad field, `update` untouched.
   static bool Deserialize(const std::string& text, Pelion::Ref<ExecutionCommandUpdate>& update);
   void Write(std::string& out) const;

   const int32_t placementType;
   // The reporting host.
   const std::string hostId;
   // Of the first action that fed the update.
   const std::string opId;
   std::unordered_set<std::string> completedVms;
   // VM key -> the dotted name of its fault's type.
   std::unordered_map<std::string, std::string> failedVms;

protected:
   ~ExecutionCommandUpdate() override = default;
};

} // namespace Csi::Execution
