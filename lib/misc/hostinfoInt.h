// Internals of the host information shared with its tests.
#pragma once

#include <cstdint>
#include <time.h>

// Wall-clock fallback of the system timer, all in microseconds.
struct HostinfoWallTimer {
   uint64_t last;        // last value returned
   uint64_t rebaseTime;  // wall time at the last rebase
   uint64_t rebaseValue; // value at the last rebase
};

// One fallback reading from the wall-clock time now: never below the last value, one
// microsecond above it when the wall clock went back. A now of 0 gives 0 and changes nothing.
uint64_t HostinfoWallTimerNext(HostinfoWallTimer* timer, uint64_t nowUs);

// Platform seam: the monotonic clock read by the system timer.
extern int (*hostinfoClockGettime)(clockid_t clock, struct timespec* ts);
// Forgets the system timer's mode and fallback state, so the next call chooses again.
void HostinfoSystemTimerReset(void);

// Platform seam: the interface request of the hardware id (ioctl by default).
extern int (*hostinfoIoctl)(int fd, unsigned long request, void* arg);

// The MAC address of the first "eth0".."eth7" that answers, then two zero bytes; all zero
// when none does. Returns 0, or the error that ended the search.
int ObtainHardwareID(uint64_t* hardwareID);

// Hash of a host name: 5381, then hash * 33 + byte for each byte.
uint32_t HostinfoHostNameHash(const char* name);
