// A VM's direct connection to its VM process while the host agent is unavailable, and the
// process-wide maker the VM-process watcher installs.
#pragma once

#include <functional>
#include <memory>

namespace Csi::Inventory {
class Vm;
}

class TiviqSupport {
public:
   virtual ~TiviqSupport() = default;
   // Connects to the VM's process; true when that worked. Deleting it closes the connection.
   virtual bool TpxConnect() = 0;
};

using TiviqSupportMaker = std::function<std::unique_ptr<TiviqSupport>(Csi::Inventory::Vm*)>;

// Thread safe. Without a maker no connection can be made.
void SetTiviqSupportMaker(TiviqSupportMaker maker);
std::unique_ptr<TiviqSupport> MakeTiviqSupport(Csi::Inventory::Vm* vm);
