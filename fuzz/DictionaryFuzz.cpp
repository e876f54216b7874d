// Fuzz driver: a dictionary file loaded with every rule of lines, names and encodings.
#include "fuzz/FuzzSupport.h"
#include "lib/user/dictionary.h"
#include "lib/user/msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static KelFuzz::ScratchFile file;
   const std::string& path = file.Write(data, size);
   Dictionary* dict = Dictionary_Create();
   MsgList* errors = nullptr;
   Dictionary_Load(dict, path.c_str(), &errors);
   MsgList_Free(errors);
   Dictionary_Free(dict);
   return 0;
}
