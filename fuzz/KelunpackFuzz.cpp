// Fuzz driver: kelunpack's reader of a compressed state file.
#include "fuzz/FuzzSupport.h"
#include "tools/kelunpack/Unpack.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static KelFuzz::ScratchFile file;
   const std::string& path = file.Write(data, size);
   std::ostringstream out;
   const int status = Kelunpack::Unpack({"kelunpack", path}, out);
   KelFuzz::Check(status == 0 || status == 1, "exit status 0 or 1");
   return 0;
}
