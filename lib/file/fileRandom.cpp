// The file library's process-wide random numbers and its sleeper.
#include <unistd.h>

#include "lib/file/fileInt.h"
#include "lib/lock/userlock.h"
#include "lib/log/panic.h"
#include "lib/misc/random.h"
#include "lib/misc/util.h"

// Draws random numbers from one generator shared by the whole process and sleeps for a random time
// within a range. The lock and the generator are made on first use, and the generator is touched
// only with that lock held. The sleep goes through a replaceable function pointer.
void (*fileSleepFunction)(long microseconds) = Util_Usleep;

namespace {

MXUserExclLock* randomLock;
RandomTt800State* randomState;

} // namespace

uint32_t FileSimpleRandom(void) {
   MXUserExclLock* lock =
       MXUser_CreateSingletonExclLock(&randomLock, "fileSimpleRandomLock", 0xFF000000);
   MXUser_AcquireExclLock(lock);
   if (randomState == nullptr) {
      randomState = Random_Tt800Create(static_cast<uint32_t>(getpid()));
      VERIFY(randomState != nullptr);
   }
   uint32_t value = Random_Tt800Next(randomState);
   MXUser_ReleaseExclLock(lock);
   return value;
}

uint32_t FileSleeper(uint32_t msecMinSleepTime, uint32_t msecMaxSleepTime) {
   uint32_t msec = msecMinSleepTime;
   if (msecMinSleepTime != msecMaxSleepTime) {
      // Dividing by 2^32 keeps the fraction below 1: a range of 100 to 200 with a draw of 2^31
      // sleeps 150 ms.
      double fraction = FileSimpleRandom() / 4294967296.0;
      msec += static_cast<uint32_t>(fraction * (msecMaxSleepTime - msecMinSleepTime));
   }
   fileSleepFunction(static_cast<long>(msec) * 1000);
   return msec;
}
