// The agent's command line.
#include "qor/csi/kel/service/KelOptions.h"

#include "pelion/core/ProcessExit.h"
#include "qor/csi/kel/service/KelVersion.h"

#include <cstdio>
#include <unistd.h>

bool Kel_ParseOptions(int argc, char** argv) {
   const int option = getopt(argc, argv, "v");
   if (option == -1) {
      return true;
   }
   if (option == 'v') {
      printf("%s\n", Kel_VersionBanner().c_str());
      // Not exit: the SIGTERM watcher thread already runs, and exit would run the
      // destructors under it.
      Pelion::System::ExitImmediately(0);
   }
   printf("Usage: %s [FLAGS]\n", argc > 0 && argv[0] != nullptr ? argv[0] : "kel");
   printf("Flags:\n");
   printf("      -v             Print the version number to stdout\n");
   return false;
}
