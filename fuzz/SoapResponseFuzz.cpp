// Fuzz driver: response bodies through the response handlers for a method the input picks,
// under the default limits. A parse either fails with a text or yields a value of the
// method's result kind (none for a void method).
#include "fuzz/SoapFuzzSupport.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"
#include "ostra/soapParse/ResponseParser.h"
#include "pelion/core/StringReader.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   SoapFuzz::StartTypes();
   auto* widget = Ostra::CheckedCast<Ostra::ManagedObjectType>(
       Ostra::GetTypeMap()->LookupType("soapparsetest.Widget"));
   // The first byte picks the call: Store, Describe, Maybe, List, Nothing, Grow_Task, the
   // label read.
   std::vector<Ostra::ManagedMethod*> methods;
   for (const char* name : {"Store", "Describe", "Maybe", "List", "Nothing", "Grow_Task"}) {
      methods.push_back(widget->FindMethod(name).Get());
   }
   methods.push_back(widget->FindProperty("label")->GetGetter());
   if (size < 2) {
      return 0;
   }
   Ostra::ManagedMethod* method = methods[data[0] % methods.size()];
   const Ostra::Version* version = Ostra::GetVersion(data[1] % 2 == 0 ? "soapparsetest.version.v1"
                                                                      : "soapparsetest.version.v2");
   Ostra::SoapParse::ResponseParser parser;
   Pelion::Ref<Pelion::StringReader> reader;
   Pelion::NewStringReader(std::string(reinterpret_cast<const char*>(data + 2), size - 2), reader);
   Pelion::Ref<Ostra::Any> result;
   std::string error;
   if (!Ostra::SoapParse::ParseResponse(parser, *reader, method, version, result, error)) {
      KelFuzz::Check(!error.empty(), "a failed parse says why");
      return 0;
   }
   if (method->GetResult() == nullptr && !method->IsTask()) {
      KelFuzz::Check(!result, "a void method has no result");
   }
   return 0;
}
