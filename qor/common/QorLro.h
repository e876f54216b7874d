// The long-running operation of the shared runtime.
#pragma once

#include "pelion/main/ObjectImpl.h"

#include <cstdint>
#include <string>

namespace Ostra {
class ManagedObjectType;
}

class QorLRO : public Pelion::ObjectImpl {
public:
   // The classes of the operation scheduler; the value indexes its per-class arrays.
   enum LroPriority : int32_t { Internal = 0, Blocker = 1, ShortRunning = 2, LongRunning = 3 };

   // The per-method tables, keyed "<type name>::<method name>". Written during single-threaded
   // start-up only, read without a lock afterwards.
   static std::string MakeMethodKey(const Ostra::ManagedObjectType* type,
                                    const std::string& methodName);
   static void SetMethodPriority(const Ostra::ManagedObjectType* type,
                                 const std::string& methodName, LroPriority priority);
   static bool GetMethodPriority(const std::string& key, LroPriority& out);
   static bool GetMethodTaskVisibility(const std::string& key, bool& out);
   static bool GetMethodCancelable(const Ostra::ManagedObjectType* type,
                                   const std::string& methodName, bool& out);
   // The cancelable table's value, false when the method has no entry.
   static bool IsMethodCancelable(const Ostra::ManagedObjectType* type,
                                  const std::string& methodName);
};
