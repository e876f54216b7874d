// Early start-up: the configuration directory and file, logging, the core library, TLS, the
// allocator's mmap threshold and the client-side CA file.
#pragma once

#include <functional>
#include <string>

// What early start-up reads from the machine. Tests hand in their own, to run early start-up
// on scratch directories and a kernel release of their choosing.
struct KelEarlyInitPlatform {
   // Holds "kel.cfg"; "/etc/opt/zembla/kel".
   std::string configDirectory;
   // Present on the simulator; "/etc/zembla/kovd/mockupQueltHost.txt".
   std::string simulatorMarker;
   // Holds the key, the certificate and "castore.pem"; "/etc/zembla/ssl".
   std::string sslDirectory;
   // Where the log goes unless "kel.cfg" says otherwise; Qord_GetLogDirectory().
   std::string logDirectory;
   // The kernel release (uname); false when it cannot be read.
   std::function<bool(std::string&)> kernelRelease;
};

// The machine's own paths and uname.
KelEarlyInitPlatform Kel_MachineEarlyInitPlatform();

// True when the process may start. From the core library's initialisation on, the core's
// thread pool runs: a caller that fails must leave with Pelion::System::ExitImmediately, not
// return from main. On a kernel release beginning "3." or "4." (a general-purpose Linux, not
// the hypervisor) "kel.cfg" is first rewritten with "log/outputToFiles" true, created when
// missing; a file that cannot be parsed or written then counts as a failed core start. A start
// that fails before the core library has set up the log outputs writes the log so far to
// standard error, since it would be lost with the process. Runs once per process, on the main
// thread.
bool Qord_EarlyInit(bool initCore);
bool Qord_EarlyInit(bool initCore, const KelEarlyInitPlatform& platform);
