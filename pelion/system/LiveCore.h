// A core dump of the running process, written while it keeps running.
#pragma once

namespace Pelion::System {

// Runs the gcore tool on this process and waits for it; the core goes to
// "<dump directory>/core.<dump name>.<pid>" (see SetPanicDumpLocation). One dump at a time: a
// call while another runs returns at once. On the hypervisor kernel, where no live dump
// exists, and when the fork fails, the process aborts instead. Thread safe.
void WriteLiveCore();

} // namespace Pelion::System
