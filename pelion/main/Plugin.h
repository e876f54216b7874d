// Objects that extend the application, handed out by an entry function of a shared library or
// of the program itself.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Pelion::Service {

// The application calls Init of every plug-in, then Start of every plug-in, in load order
// during start-up, and Shutdown at the end.
class Plugin : public virtual Object {
public:
   // The name under which the application keeps the plug-in; unique in the process.
   virtual std::string GetName() = 0;
   // The first start-up pass; an exception stops the start-up.
   virtual void Init() = 0;
   // The second start-up pass; an exception stops the start-up.
   virtual void Start() = 0;
   // Asks the plug-in to stop, waiting at most `timeoutUs` microseconds; true once it has
   // stopped, false to be asked again while the application's shutdown wait lasts.
   virtual bool Shutdown(int64_t timeoutUs) = 0;
};

// The entry function: called with two null pointers, it stores a new plug-in in `out` or
// leaves it null when it has nothing to offer. Exported unmangled (extern "C").
using PluginEntry = void (*)(void* reserved1, void* reserved2, Ref<Plugin>& out);

} // namespace Pelion::Service
