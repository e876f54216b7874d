// The steps that create the agent's modules and wire them, in the order the start sequence runs
// them.
#pragma once

#include "qor/common/QorLro.h"

#include <functional>
#include <vector>

// One step: its name, for readers, and what it runs. Each step logs its own failure.
struct KelStartStep {
   const char* name;
   std::function<bool()> run;
};

// The steps of the start sequence. The thread-budget and task-limit steps read `budget`,
// which must outlive the list.
std::vector<KelStartStep> Kel_StartSteps(LroThreadBudget& budget);
// Runs the steps in order and stops at the first that answers false, tearing nothing down;
// true when every step did.
bool Kel_RunStartSteps(const std::vector<KelStartStep>& steps);
