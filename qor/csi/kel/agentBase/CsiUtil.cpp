// The agent's small shared helpers.
#include "qor/csi/kel/agentBase/CsiUtil.h"

#include "lib/misc/random.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/ThreadId.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorThreadData.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Csi {

void UpdateFromConfig(const std::string& key, int64_t defaultValue, int64_t multiplier,
                      int64_t& value) {
   Pelion::Service::Logger* logger = QorGetModuleLogger("KEL");
   try {
      const int64_t option = QorConfig::GetLong(defaultValue, key);
      // Wraps like the signed product it stands for, without undefined overflow.
      const int64_t product = int64_t(uint64_t(option) * uint64_t(multiplier));
      if (product != value) {
         if (logger->level >= Pelion::Service::kLogVerbose) {
            Pelion::Service::Log(logger, Pelion::Service::kLogVerbose,
                                 "[Csi::UpdateFromConfig] Getting new value for %1 : %2 (%3)", key,
                                 option, product);
         }
         value = product;
      }
   } catch (const Pelion::Exception& e) {
      if (logger->level >= Pelion::Service::kLogError) {
         Pelion::Service::Log(logger, Pelion::Service::kLogError,
                              "[Csi::UpdateFromConfig] Error setting %1: %2 - ignoring", key,
                              e.what());
      }
   }
}

void UpdateFromConfig(const std::string& key, int64_t defaultValue, int64_t& value) {
   UpdateFromConfig(key, defaultValue, 1, value);
}

std::string GetDatastorePath(const std::string& path) {
   const size_t prefixLength = strlen("/orfs/volumes/");
   const size_t slash = path.find('/', prefixLength);
   return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string GetDirName(const std::string& path) {
   const size_t slash = path.rfind('/');
   return slash == std::string::npos ? path : path.substr(0, slash);
}

bool IsPlyxPath(const std::string& path) {
   return path.rfind("/orfs/volumes/plyx:", 0) == 0;
}

void WriteDemangledName(Pelion::Writer& writer, const char* mangledName) {
   std::string text;
   if (mangledName == nullptr) {
      text = "(Demangle: null symbol)";
   } else {
      int status = 0;
      char* demangled = abi::__cxa_demangle(mangledName, nullptr, nullptr, &status);
      switch (status) {
      case 0:
         text = demangled;
         break;
      case -1:
         text = "(Demangle: memory allocation error)";
         break;
      case -2:
         text = "(Demangle: invalid mangled name)";
         break;
      case -3:
         text = "(Demangle: invalid arguments)";
         break;
      default:
         text = "(Demangle: unknown error)";
         break;
      }
      free(demangled);
   }
   writer.Write(text.data(), int32_t(text.size()));
}

uint32_t ParseVersion(const std::string& text) {
   int major = 255;
   int minor = 0;
   int patch = 0;
   sscanf(text.c_str(), "%d.%d.%d", &major, &minor, &patch);
   return uint32_t(major) * 65536u + uint32_t(minor) * 256u + uint32_t(patch);
}

std::string FormatInt64(int64_t value) {
   char text[24];
   snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
   return text;
}

Pelion::Ref<Pelion::Service::Logger> GetLogger(const std::string& name) {
   return Pelion::Ref<Pelion::Service::Logger>(QorGetModuleLogger(name));
}

uint32_t ThreadRandom32() {
   if (QorThreadData* record = QorThreadData::Get()) {
      return Random_Pcg32Next(&record->randomState);
   }
   // A thread outside the pool keeps a state of its own.
   thread_local uint64_t state = uint32_t(Pelion::System::GetCurrentThreadId());
   return Random_Pcg32Next(&state);
}

void AppendIf(std::string& text, const std::string& suffix, bool flag) {
   if (flag) {
      text += suffix;
   }
}

} // namespace Csi
