// The start sequence's step for placement on the master.
#pragma once

namespace Csi::Placement {

// Makes the process's placement manager over the process's inventory (InitPlacementManager)
// with its callbacks into the agent, joins its and its reservation manager's listeners, makes
// the MetroHA manager over its data source and registers it with the policies; false when
// there is no inventory yet. The manager is then GetPlacementManager(); the execution
// manager, made later, is handed to it with SetExecutionManager.
bool CreatePlacementManager();

} // namespace Csi::Placement
