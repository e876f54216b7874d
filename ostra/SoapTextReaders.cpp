// Primitive values from the text of SOAP elements.
#include "ostra/SoapTextReaders.h"

#include "pelion/core/Base64.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Ref.h"
#include "pelion/core/StringUtil.h"
#include "pelion/core/StringWriter.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/TextNode.h"

namespace Ostra {

namespace {

// Converts SOAP character data to primitive values in two layers. The Parse functions work on a
// text the caller already has; the Read functions fetch it through GetSoapElementText and pass it
// to their Parse counterpart, so both ways accept the same forms. Strings and URIs need no
// conversion and come back by reference.
const std::string kTrue = "true";
const std::string kOne = "1";
const std::string kFalse = "false";
const std::string kZero = "0";
// GetSoapElementText returns a reference, so the empty answer needs static storage.
const std::string kNoText;

} // namespace

bool ParseSoapBool(const std::string& text) {
   // Folding changes a copy by hand over A to Z, which keeps it independent of the locale. "TRUE"
   // becomes "true" and is accepted; " true" is refused, because blanks are not trimmed.
   std::string folded = text;
   for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') {
         c = static_cast<char>(c - 'A' + 'a');
      }
   }
   if (folded == kTrue || folded == kOne) {
      return true;
   }
   if (folded == kFalse || folded == kZero) {
      return false;
   }
   throw Pelion::TypeMismatchException(folded);
}

int8_t ParseSoapByte(const std::string& text) {
   return Pelion::StringUtil::ToInt8(text);
}

int16_t ParseSoapShort(const std::string& text) {
   return Pelion::StringUtil::ToInt16(text);
}

int32_t ParseSoapInt(const std::string& text) {
   return Pelion::StringUtil::ToInt32(text);
}

int64_t ParseSoapLong(const std::string& text) {
   return Pelion::StringUtil::ToInt64(text);
}

float ParseSoapFloat(const std::string& text) {
   return Pelion::StringUtil::ToFloat(text);
}

double ParseSoapDouble(const std::string& text) {
   return Pelion::StringUtil::ToDouble(text);
}

Pelion::System::DateTime ParseSoapDateTime(const std::string& text) {
   Pelion::System::DateTime out;
   Pelion::System::DateTime::Parse(text, out);
   return out;
}

void ParseSoapBinary(const std::string& text, std::vector<unsigned char>& out) {
   Pelion::Base64Decode(text, out);
}

// Only direct children are searched, and nodes of other kinds before the text are skipped. The
// result is a reference, so a caller that needs the text after the tree is gone has to copy it.
const std::string& GetSoapElementText(const Pelion::Xml::ElementNode* element) {
   for (Pelion::Xml::Node* child = element->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      if (child->GetNodeType() == Pelion::Xml::TEXT_NODE) {
         // The cast is used unchecked and relies on the node type test just above.
         return dynamic_cast<Pelion::Xml::TextNode*>(child)->GetText();
      }
   }
   return kNoText;
}

bool ReadSoapBool(const Pelion::Xml::ElementNode* element) {
   return ParseSoapBool(GetSoapElementText(element));
}

// An element without a text child reads as 0 here, whereas ReadSoapBool throws for the same
// element.
int8_t ReadSoapByte(const Pelion::Xml::ElementNode* element) {
   return ParseSoapByte(GetSoapElementText(element));
}

int16_t ReadSoapShort(const Pelion::Xml::ElementNode* element) {
   return ParseSoapShort(GetSoapElementText(element));
}

int32_t ReadSoapInt(const Pelion::Xml::ElementNode* element) {
   return ParseSoapInt(GetSoapElementText(element));
}

int64_t ReadSoapLong(const Pelion::Xml::ElementNode* element) {
   return ParseSoapLong(GetSoapElementText(element));
}

float ReadSoapFloat(const Pelion::Xml::ElementNode* element) {
   return ParseSoapFloat(GetSoapElementText(element));
}

double ReadSoapDouble(const Pelion::Xml::ElementNode* element) {
   return ParseSoapDouble(GetSoapElementText(element));
}

Pelion::System::DateTime ReadSoapDateTime(const Pelion::Xml::ElementNode* element) {
   return ParseSoapDateTime(GetSoapElementText(element));
}

const std::string& ReadSoapString(const Pelion::Xml::ElementNode* element) {
   return GetSoapElementText(element);
}

const std::string& ReadSoapUri(const Pelion::Xml::ElementNode* element) {
   return GetSoapElementText(element);
}

void ReadSoapBinary(const Pelion::Xml::ElementNode* element, std::vector<unsigned char>& out) {
   // The decoder sees only the text, so its exception is translated here, where the whole element
   // is at hand for the message. Exceptions of other types pass through.
   try {
      ParseSoapBinary(GetSoapElementText(element), out);
   } catch (const Pelion::Base64FormatException&) {
      Pelion::Ref<Pelion::StringWriter> text = Pelion::NewStringWriter();
      element->Serialize(*text);
      throw Pelion::InvalidArgumentException(text->GetString());
   }
}

} // namespace Ostra
