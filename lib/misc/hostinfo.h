// Host information: name, machine id, clocks, own paths and process existence.
#pragma once

#include <cstdint>
#include <sys/types.h>

// The host's name (canonical when the node name resolves) as a new UTF-8 string the caller
// frees, or null when uname fails, the name is empty or it is not valid UTF-8.
char* Hostinfo_HostName(void);

// Machine identity, computed once per process: a hash of the host name (0 when the name is
// unavailable) and the MAC address of the first "eth0".."eth7" that answers, in the low six
// bytes in wire order (byte 0 first in memory), upper two bytes zero; 0 when none answers.
void Hostinfo_MachineID(uint32_t* hostNameHash, uint64_t* hardwareID);

// Wall-clock time in microseconds since the epoch.
void Hostinfo_GetTimeOfDay(int64_t* time);

// Monotonic time in nanoseconds. Falls back to a never-decreasing form of the wall clock
// when the system's monotonic clock does not work. Thread safe.
uint64_t HostinfoSystemTimerPosix(void);

enum HostinfoModulePrivilege {
   HGMP_PRIVILEGE = 0,    // read as the super-user
   HGMP_NO_PRIVILEGE = 1, // read as the current user
};

// Path of the running executable ("/proc/self/exe") as a new UTF-8 string, or null.
char* Hostinfo_GetModulePath(uint32_t privilege);

// File of the loaded object that contains the address, as a new UTF-8 string, or null.
char* Hostinfo_GetLibraryPath(void* address);

enum HostinfoProcessQuery {
   HOSTINFO_PROCESS_QUERY_DEAD = 0,
   HOSTINFO_PROCESS_QUERY_ALIVE = 1,
   HOSTINFO_PROCESS_QUERY_UNKNOWN = 2,
};

// Whether the process exists, by sending it signal 0.
HostinfoProcessQuery Hostinfo_ProcessExists(pid_t pid);
