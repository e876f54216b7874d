// Tests of the kind of host the process runs on; each answer is kept for the process.
#pragma once

// True when uname reports the hypervisor kernel ("Oblion"); a failing uname counts as false.
bool HostType_OSIsHostKernel(void);

// True when the simulated-host marker file exists.
bool HostType_OSIsSimulatedHost(void);
