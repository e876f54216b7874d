// The entry of the kel daemon.
#include "ostra/Registration.h"
#include "pelion/core/ProcessExit.h"
#include "pelion/system/PanicDumpLocation.h"
#include "pelion/system/ProcessSignals.h"
#include "qor/common/QorDirectories.h"
#include "qor/csi/kel/program/KelMainSequence.h"
#include "qor/csi/kel/service/KelEarlyInit.h"
#include "qor/csi/kel/service/KelOptions.h"
#include "qor/csi/kel/service/KelSignals.h"

#include <string>

int main(int argc, char** argv) {
   Ostra::InitTypes();
   const std::string logDirectory = Qord_GetLogDirectory();
   Pelion::System::SetPanicDumpLocation(argc > 0 && argv[0] != nullptr ? argv[0] : "kel",
                                        logDirectory.c_str());
   Pelion::System::InitProcessSignals();
   Kel_InstallSignalHandlers();
   // From here on the SIGTERM watcher runs, and from early start-up's core initialisation on
   // the thread pool too: leaving through exit would run the destructors under them.
   if (!Kel_ParseOptions(argc, argv) || !Qord_EarlyInit(true)) {
      Pelion::System::ExitImmediately(-1);
   }
   Pelion::System::ExitImmediately(Kel_Main());
}
