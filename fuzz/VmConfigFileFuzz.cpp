// Fuzz driver: the stand-in host agent's reader of a VM configuration file on a datastore.
#include "fuzz/FuzzSupport.h"
#include "tools/kovd-standin/HostDescription.h"

#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const std::string text(reinterpret_cast<const char*>(data), size);
   KovdStandin::VmEntry entry;
   try {
      entry = KovdStandin::ReadVmEntry(text);
   } catch (const std::exception&) {
      return 0;
   }
   // What was read is written back as a file that reads the same.
   const std::string written = KovdStandin::WriteVmEntry(entry);
   KelFuzz::Check(KovdStandin::WriteVmEntry(KovdStandin::ReadVmEntry(written)) == written,
                  "a written entry reads back the same");
   return 0;
}
