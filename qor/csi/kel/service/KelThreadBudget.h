// The threads the long-running operations need on top of the pool's own.
#pragma once

#include "qor/common/QorLro.h"

// Asks the scheduler what `budget` needs under a limit of 128 threads (from 4 extra minimum
// and 0 extra maximum threads; the agent's record gives 12 and 36) and raises the calling
// thread's pool's task minimum and maximum by that; the scheduler may lower the budget's
// maximum number of operations. Always true.
bool Kel_AddLroThreadBudget(LroThreadBudget& budget);
