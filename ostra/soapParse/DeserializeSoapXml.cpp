// The serialized-value reader: the SAX driver under an object-document root.
#include "ostra/soapParse/DeserializeSoapXml.h"

#include "ostra/LogAt.h"
#include "ostra/ResultFilter.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/soapParse/ObjectContextHandler.h"
#include "ostra/soapParse/ParseDocument.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/Reader.h"
#include "pelion/core/StringReader.h"
#include "pelion/xml/XMLParseException.h"

#include <new>

namespace Ostra {

namespace {

constexpr int32_t kChunkSize = 8172;

// What one read needs: the driver, with "xsi" bound, and the list the handlers fill.
struct SerializedValueContext {
   SerializedValueContext() : document(kChunkSize, 0, 0) {
      document.AddNamespace("xsi", SoapParse::kXsiNamespace);
   }

   SoapParse::ParseDocument document;
   UnsetFieldList unsetFields;
};

bool ReadSerializedValue(SerializedValueContext& context, Pelion::Reader& reader,
                         Type* expectedType, const Version* version, Pelion::Ref<Any>& out,
                         std::string& error) {
   out = nullptr;
   SoapParse::ObjectContextHandler root(version, expectedType, &out, &context.unsetFields);
   SoapParse::ParseDocument& document = context.document;
   document.PushHandler(&root);
   for (;;) {
      void* buffer = document.GetBuffer();
      if (buffer == nullptr) {
         throw std::bad_alloc();
      }
      int32_t count = 0;
      try {
         do {
            count = reader.Read(buffer, kChunkSize);
         } while (count == 0);
      } catch (const Pelion::Exception& e) {
         Pelion::FormatInto(error, "\nUnexpected exception reading serialized object: %1", e);
         document.Cancel(error);
         return false;
      } catch (...) {
         error.append("\nUnknown exception reading serialized object");
         document.Cancel(error);
         return false;
      }
      const bool final = count < 0;
      if (!document.ParseBuffer(final ? 0 : count, final, error)) {
         if (!document.GetLastExpatError().empty()) {
            throw Pelion::Xml::XMLParseException(document.GetLastExpatError(),
                                                 document.GetLastExpatErrorLine());
         }
         return false;
      }
      if (final) {
         return true;
      }
   }
}

} // namespace

void DeserializeSoapXml(Pelion::Reader& reader, Pelion::Ref<Any>& out, Type* expectedType,
                        const Version* version, ResultFilter* filter) {
   SerializedValueContext context;
   std::string error;
   if (!ReadSerializedValue(context, reader, expectedType, version, out, error)) {
      LogAt(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogError, "%1", error);
      Pelion::Ref<Fault::InvalidRequest> fault(new Fault::InvalidRequest());
      fault->Throw();
   }
   const UnsetFieldList unsetFields = context.unsetFields;
   if (!unsetFields.empty() && filter != nullptr) {
      filter->Filter(nullptr, nullptr, unsetFields, nullptr);
   }
}

void DeserializeSoapXml(const std::string& text, Pelion::Ref<Any>& out, Type* expectedType,
                        const Version* version, ResultFilter* filter) {
   Pelion::Ref<Pelion::StringReader> reader;
   Pelion::NewStringReader(text, reader);
   DeserializeSoapXml(*reader, out, expectedType, version, filter);
}

} // namespace Ostra
