// Registration of generated packages and the type-system bootstrap.
#pragma once

#include "ostra/TypeRecords.h"

#include <cstdint>

namespace Ostra {

class Type;

// Creates the types of one unit, stores each in the unit's slot, sets the count and returns
// the slot array.
using RegistrationCallback = Type** (*)(int32_t& count);

// Called while the program is loaded. The first non-null record of a package counts; the
// callbacks run in registration order.
void RegisterTypePackage(const char* name, const PackageRecord* record,
                         RegistrationCallback callback);
// Run once by the bootstrap, after the types exist; hooks registered later never run.
void RegisterStartupHook(void (*hook)());

// The bootstrap: versions of every package, then their types (dependencies first), the
// built-in types, the finished type map, the start-up hooks. A second call does nothing.
// Nothing may use the object model before it returns.
void InitTypes();

// The static object each generated unit defines.
struct TypePackageRegistration {
   TypePackageRegistration(const char* name, const PackageRecord* record,
                           RegistrationCallback callback) {
      RegisterTypePackage(name, record, callback);
   }
};
struct StartupHookRegistration {
   explicit StartupHookRegistration(void (*hook)()) { RegisterStartupHook(hook); }
};

} // namespace Ostra
