// Whether the process runs on the hypervisor kernel or on a simulated host.
#include "lib/misc/hostType.h"

#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>

#include "lib/misc/hostTypeInt.h"

int (*hostTypeUname)(struct utsname* name) = uname;
int (*hostTypeAccess)(const char* path, int mode) = access;

namespace {

// 0 not yet asked, 1 no, 2 yes. Racing threads store the same answer.
int hostKernelAnswer = 0;
// -1 not yet asked, else the answer.
int simulatedHostAnswer = -1;

} // namespace

void HostTypeForgetAnswers(void) {
   __atomic_store_n(&hostKernelAnswer, 0, __ATOMIC_RELAXED);
   __atomic_store_n(&simulatedHostAnswer, -1, __ATOMIC_RELAXED);
}

bool HostType_OSIsHostKernel(void) {
   int answer = __atomic_load_n(&hostKernelAnswer, __ATOMIC_RELAXED);
   if (answer == 0) {
      struct utsname u;
      answer = hostTypeUname(&u) == 0 && strcmp(u.sysname, "Oblion") == 0 ? 2 : 1;
      __atomic_store_n(&hostKernelAnswer, answer, __ATOMIC_RELAXED);
   }
   return answer == 2;
}

bool HostType_OSIsSimulatedHost(void) {
   int answer = __atomic_load_n(&simulatedHostAnswer, __ATOMIC_RELAXED);
   if (answer == -1) {
      answer = hostTypeAccess("/etc/zembla/kovd/mockupQueltHost.txt", F_OK) == 0 ? 1 : 0;
      __atomic_store_n(&simulatedHostAnswer, answer, __ATOMIC_RELAXED);
   }
   return answer == 1;
}
