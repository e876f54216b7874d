// The machine identity: a host-name hash and the first Ethernet interface's MAC address.
#include "lib/misc/hostinfo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/log/err.h"
#include "lib/log/log.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hostinfoInt.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

namespace {

// The program's own ioctl entry point, when it has one, receives this call.
int SystemIoctl(int fd, unsigned long request, void* arg) {
   return ioctl(fd, request, arg);
}

uint32_t* cachedNameHash = nullptr;
uint64_t* cachedHardwareID = nullptr;

// Stores a freshly computed value unless another thread stored one first.
template <typename T> T CacheOnce(T** slot, T value) {
   T* fresh = static_cast<T*>(Util_SafeMalloc(sizeof(T)));
   *fresh = value;
   T* expected = nullptr;
   bool won = __atomic_compare_exchange_n(slot, &expected, fresh, false, __ATOMIC_ACQ_REL,
                                          __ATOMIC_ACQUIRE);
   AtomicEpilogue();
   if (!won) {
      free(fresh);
      return *expected;
   }
   return value;
}

uint32_t ComputeNameHash(void) {
   char* name = Hostinfo_HostName();
   if (name == nullptr) {
      Warning("%s Hostinfo_HostName failure; providing default.\n", "Hostinfo_MachineID");
      return 0;
   }
   uint32_t hash = HostinfoHostNameHash(name);
   free(name);
   return hash;
}

uint64_t ComputeHardwareID(void) {
   uint64_t id;
   int error = ObtainHardwareID(&id);
   if (error != 0) {
      Warning("%s ObtainHardwareID failure (%s); providing default.\n", "Hostinfo_MachineID",
              Err_Errno2String(error));
   }
   return id;
}

} // namespace

int (*hostinfoIoctl)(int fd, unsigned long request, void* arg) = SystemIoctl;

uint32_t HostinfoHostNameHash(const char* name) {
   uint32_t hash = 5381;
   for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; p++) {
      hash = hash * 33 + *p;
   }
   return hash;
}

int ObtainHardwareID(uint64_t* hardwareID) {
   *hardwareID = 0;
   for (unsigned n = 0; n < 8; n++) {
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      if (fd == -1) {
         int error = errno;
         Warning("%s unexpected failure: %d.\n", __func__, error);
         return error;
      }
      struct ifreq ifr;
      memset(&ifr, 0, sizeof ifr);
      Str_Snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "eth%u", n);
      int result = hostinfoIoctl(fd, SIOCGIFHWADDR, &ifr);
      int error = errno;
      close(fd);

      if (result == 0) {
         const unsigned char* mac = reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data);
         for (int k = 0; k < 6; k++) {
            *hardwareID |= static_cast<uint64_t>(mac[k]) << (8 * k);
         }
         return 0;
      }
      if (error != ENODEV) {
         Warning("%s unexpected failure: %d.\n", __func__, error);
         return error;
      }
   }
   return 0;
}

void Hostinfo_MachineID(uint32_t* hostNameHash, uint64_t* hardwareID) {
   uint32_t* nameHash = __atomic_load_n(&cachedNameHash, __ATOMIC_ACQUIRE);
   *hostNameHash = nameHash != nullptr ? *nameHash : CacheOnce(&cachedNameHash, ComputeNameHash());

   uint64_t* hwID = __atomic_load_n(&cachedHardwareID, __ATOMIC_ACQUIRE);
   *hardwareID = hwID != nullptr ? *hwID : CacheOnce(&cachedHardwareID, ComputeHardwareID());
}
