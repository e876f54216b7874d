// A shared object loaded at run time, and the entry points found in it.
#pragma once

#include "pelion/core/Object.h"

#include <string>

namespace Pelion::System {

// Created unloaded through the system factory's CreateSharedLibrary; an empty path stands
// for the running program. A failed Load can be retried. Not locked: one user at a time.
class SharedLibrary : public virtual Object {
public:
   virtual std::string GetPath() = 0;
   // Binds every symbol now and makes them global. Throws SystemException
   // "Failed to load <path>: <loader error>".
   virtual void Load() = 0;
   // Throws SystemException "dlclose failed", also when nothing is loaded.
   virtual void Unload() = 0;
   // Throws NotFoundException when the library does not export the name.
   virtual void* GetEntryPoint(const std::string& name) = 0;
};

} // namespace Pelion::System
