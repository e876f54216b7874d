// The agent's PID file.
#include "qor/csi/kel/service/KelPidFile.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/Writer.h"
#include "pelion/system/File.h"

#include <string>
#include <unistd.h>

const char kKelPidFilePath[] = "/var/run/zembla/zembla-kel.PID";

void Kel_WritePidFile() {
   const std::string pid = std::to_string(getpid());
   try {
      Pelion::Ref<Pelion::Writer> writer;
      Pelion::System::GetSystemFactory()->CreateFileWriter(kKelPidFilePath, false, writer);
      writer->Write(pid.data(), static_cast<int32_t>(pid.size()));
      writer->Close();
   } catch (const Pelion::Exception& e) {
      Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
      if (logger->level >= Pelion::Service::kLogWarning) {
         Pelion::Service::Log(logger, Pelion::Service::kLogWarning,
                              "Failed to write PID file %1: %2", kKelPidFilePath, e.what());
      }
   }
}

void Kel_RemovePidFile() {
   try {
      Pelion::Ref<Pelion::System::File> file;
      Pelion::System::GetSystemFactory()->CreateFile(kKelPidFilePath, file);
      if (file->Exists()) {
         file->Delete();
      }
   } catch (const Pelion::Exception&) {
      // Nothing is left to do about a PID file that cannot be removed.
   }
}
