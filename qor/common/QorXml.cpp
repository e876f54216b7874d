// Data objects to and from XML text: the SOAP encoding, read back with the configuration
// encoding as the fallback.
#include "qor/common/QorXml.h"

#include "ostra/Any.h"
#include "ostra/ConfigReader.h"
#include "ostra/DataObject.h"
#include "ostra/LogAt.h"
#include "ostra/ResultFilter.h"
#include "ostra/SoapVisitor.h"
#include "ostra/Version.h"
#include "ostra/soapParse/DeserializeSoapXml.h"
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/main/XmlConfig.h"
#include "pelion/xml/XMLParseException.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorResultFilter.h"

namespace QorOstra {

namespace {

using Pelion::Ref;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

constexpr size_t kSerializeCapacity = 4096;
constexpr char kConfigElement[] = "val";
constexpr char kConfigVersion[] = "tovan.version.version1";

template <typename... Args> void LogAt(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(QorGetModuleLogger("UtilEx"), level, format, args...);
}

// The configuration form: the element "val" of the document.
Ref<Ostra::Any> ReadConfigForm(const std::string& xml, bool rethrowParseErrors,
                               Ostra::ResultFilter* filter) {
   std::string text = xml;
   Ref<Pelion::Service::Config> config;
   try {
      Pelion::Service::CreateXmlConfigFromString(&text, config);
      config->Load();
   } catch (const Pelion::Exception& e) {
      LogAt(kLogWarning, "Failed to load XMLStringConfig %1;", e.what());
      if (rethrowParseErrors) {
         throw;
      }
      return Ref<Ostra::Any>();
   }
   Ref<Ostra::Any> out;
   try {
      // The value's own version key stands inside "val", so the read starts there.
      Ref<Pelion::Service::Config::View> value;
      if (!config->GetView(kConfigElement, value)) {
         return Ref<Ostra::Any>();
      }
      Ostra::UnsetFieldList unsetFields;
      Ostra::DeserializeFromConfig(out, *value, "", false, &unsetFields,
                                   Ostra::GetVersion(kConfigVersion));
      if (!unsetFields.empty() && filter != nullptr) {
         filter->Filter(nullptr, nullptr, unsetFields, nullptr);
      }
      return out;
   } catch (const Pelion::Xml::XMLParseException& e) {
      LogAt(kLogWarning, "Failed to parse xml in deserizalizing object from config at %1: %2;",
            kConfigElement, e.what());
      if (rethrowParseErrors) {
         throw;
      }
   } catch (const Pelion::Exception& e) {
      // A wrong type, or a required value the text lacks: well-formed text that this form does
      // not accept either, which gives no object rather than an exception.
      LogAt(kLogVerbose, "Failed to deserialize object using Config deserializer: %1", e.what());
   }
   return Ref<Ostra::Any>();
}

} // namespace

std::string SerializeToXml(Ostra::Any* object, const std::string& versionName,
                           bool internalVersion) {
   if (object == nullptr) {
      return "";
   }
   const Ostra::Version* version =
       internalVersion ? Ostra::GetInternalVersion(versionName) : Ostra::GetVersion(versionName);
   return Ostra::SoapSerializeToString(object, kSerializeCapacity, version);
}

Ref<Ostra::Any> DeserializeFromXml(const std::string& xml, bool rethrowParseErrors) {
   if (xml.empty()) {
      return Ref<Ostra::Any>();
   }
   Ref<QorResultFilter> filter = QorResultFilter::Get();
   try {
      Ref<Ostra::Any> out;
      Ostra::DeserializeSoapXml(xml, out, nullptr, nullptr, filter.Get());
      return out;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogVerbose, "Failed to deserialize object using SOAP deserializer: %1", e.what());
   }
   return ReadConfigForm(xml, rethrowParseErrors, filter.Get());
}

} // namespace QorOstra
