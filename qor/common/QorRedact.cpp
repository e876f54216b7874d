// Masking of password-like values in OVF environment documents.
#include "qor/common/QorRedact.h"

#include "pelion/main/StringUtil.h"
#include "pelion/main/StringWriter.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/XMLHandler.h"
#include "pelion/xml/XMLParser.h"

#include <exception>

bool QorIsSecretName(const std::string& name) {
   const std::string lower = Pelion::StringUtil::ToLowerAscii(name);
   return lower.find("pass") != std::string::npos || lower.find("chapsecret") != std::string::npos;
}

bool QorRedactOvfEnvironment(const std::string& document, std::string& out) {
   using namespace Pelion::Xml;
   Pelion::Ref<Document> parsed;
   try {
      Pelion::Ref<XMLHandler> handler;
      CreateXMLDocHandler(handler);
      Pelion::Ref<XMLParser> parser;
      CreateXMLParser(handler.Get(), parser);
      Pelion::Ref<Pelion::Object> result;
      parser->ParseString(document, true, result);
      parsed = dynamic_cast<Document*>(result.Get());
   } catch (const std::exception&) {
      return false;
   }
   ElementNode* root = parsed ? parsed->GetRootElement() : nullptr;
   ElementNode* section = root != nullptr ? root->FindChildElement("PropertySection") : nullptr;
   if (section == nullptr) {
      return false;
   }
   int masked = 0;
   for (ElementNode* property = section->FindChildElement("Property"); property != nullptr;
        property = property->FindNextSiblingElement("Property")) {
      std::string key;
      std::string value;
      if (property->GetAttribute("oe:key", key) && QorIsSecretName(key) &&
          property->GetAttribute("oe:value", value)) {
         property->SetAttribute("oe:value", "(not shown)");
         ++masked;
      }
   }
   if (masked == 0) {
      return false;
   }
   Pelion::Ref<Pelion::StringWriter> text = Pelion::NewStringWriter();
   parsed->Serialize(*text);
   out = text->GetString();
   return true;
}
