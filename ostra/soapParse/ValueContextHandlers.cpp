// The conversions of the plain-value handlers and their messages.
#include "ostra/soapParse/ValueContextHandlers.h"

#include "ostra/DataObjectType.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Primitive.h"
#include "ostra/Type.h"
#include "ostra/Version.h"
#include "pelion/core/Base64.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"

#include <boost/lexical_cast.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

namespace Ostra::SoapParse {

namespace {

// Box and field store of each native form.
template <typename T> Pelion::Ref<Any> Box(const T& value) {
   return Primitive<T>::Create(value);
}
// These overloads let SetField be written once for every kind: the native type of the value picks
// the property setter. Each T instantiated at the end of the file needs a match here.
void Store(const DataProperty* p, Any* o, signed char v) {
   p->SetByte(o, v);
}
void Store(const DataProperty* p, Any* o, short v) {
   p->SetShort(o, v);
}
void Store(const DataProperty* p, Any* o, int v) {
   p->SetInt(o, v);
}
void Store(const DataProperty* p, Any* o, long long v) {
   p->SetLong(o, v);
}
void Store(const DataProperty* p, Any* o, float v) {
   p->SetFloat(o, v);
}
void Store(const DataProperty* p, Any* o, double v) {
   p->SetDouble(o, v);
}
void Store(const DataProperty* p, Any* o, const std::string& v) {
   p->SetString(o, v);
}
void Store(const DataProperty* p, Any* o, const Pelion::System::DateTime& v) {
   p->SetDateTime(o, v);
}
void Store(const DataProperty* p, Any* o, const Uri& v) {
   p->SetUri(o, v);
}
void Store(const DataProperty* p, Any* o, const std::vector<unsigned char>& v) {
   p->SetBinary(o, v);
}
// The three name kinds have classes of their own but go through the string setter, as their text.
void Store(const DataProperty* p, Any* o, const TypeName& v) {
   p->SetString(o, v.GetText());
}
void Store(const DataProperty* p, Any* o, const MethodName& v) {
   p->SetString(o, v.GetText());
}
void Store(const DataProperty* p, Any* o, const PropertyPath& v) {
   p->SetString(o, v.GetText());
}

// strtol in base 10 over the whole text: leading white space, a sign, digits, then only
// spaces, tabs and line ends. Empty or blank text reads as 0.
bool ReadInteger(const std::string& text, long low, long high, long& out) {
   const char* start = text.c_str();
   char* end = nullptr;
   // strtol sets errno only on failure, so an ERANGE left by some earlier call would otherwise
   // refuse a good number.
   errno = 0;
   const long value = std::strtol(start, &end, 10);
   // ERANGE covers text too large for a long, the bounds cover the narrower target: 300 fits a
   // long but is refused as a byte, whose high is 127.
   if (errno == ERANGE || value < low || value > high) {
      return false;
   }
   // Runs to the string's own length instead of stopping at a NUL, so an embedded NUL counts as a
   // bad character. "12 " passes, "12x" and "1 2" fail. When strtol finds no digits it leaves end
   // at start, so a lone "-" is scanned here and refused.
   for (const char* p = end; p != start + text.size(); ++p) {
      if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
         return false;
      }
   }
   out = value;
   return true;
}

// The bounds come from T itself, so the cast below cannot change the value. `out` is untouched on
// failure.
template <typename T> bool ReadSmallInteger(const std::string& text, T& out) {
   long value = 0;
   if (!ReadInteger(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), value)) {
      return false;
   }
   out = static_cast<T>(value);
   return true;
}

// A sign and decimal digits only; empty text or a lone sign reads as 0. Digits beyond the
// 64-bit range are refused rather than wrapped.
bool ReadLong(const std::string& text, long long& out) {
   size_t i = 0;
   const bool negative = !text.empty() && text[0] == '-';
   if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
      i = 1;
   }
   // The magnitude is built unsigned, and the negative side reaches one further than the positive:
   // -9223372036854775808 is read, 9223372036854775808 is refused.
   const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
   uint64_t total = 0;
   for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c < '0' || c > '9') {
         return false;
      }
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      // A rearranged form of total * 10 + digit > limit that cannot itself overflow. With the
      // positive limit 9223372036854775807 and total 922337203685477580, digit 7 gives a bound of
      // 922337203685477580 and passes, while digit 8 gives 922337203685477579 and is refused.
      if (total > (limit - digit) / 10) {
         return false;
      }
      total = total * 10 + digit;
   }
   // Negated while still unsigned, because a magnitude of 2^63 has no positive signed form to
   // negate.
   out = static_cast<long long>(negative ? 0 - total : total);
   return true;
}

template <typename T> bool ReadFloating(const std::string& text, T& out) {
   try {
      // lexical_cast must consume the whole text, so empty text and surrounding spaces are refused
      // here, although the byte, short and int kinds accept them.
      out = boost::lexical_cast<T>(text);
      return true;
   } catch (const boost::bad_lexical_cast&) {
      return false;
   }
}

// Returns false every time, so a Convert can be written as "read or Fail" and the message is
// formatted only when the read failed.
bool Fail(std::string& error, const char* format, const std::string& text) {
   Pelion::FormatInto(error, format, text);
   return false;
}

} // namespace

template <typename T>
ValueContextHandler<T>::ValueContextHandler(const Version* version, Type* type, bool isArray,
                                            UnsetFieldList* unsetFields)
    : TypedContextHandler(version, type, isArray, unsetFields) {
   // Made up front, so the result of an array handler is an empty array, not null, before any
   // element has ended.
   if (isArray) {
      array = Pelion::Ref<Array<T>>(new Array<T>());
   }
}

template <typename T>
bool ValueContextHandler<T>::OnCharacters(const char* piece, int32_t length, std::string&) {
   // One element's text may come in several pieces, for instance when it straddles two reads, so
   // nothing is converted before the end tag.
   text.append(piece, static_cast<size_t>(length));
   return true;
}

template <typename T> bool ValueContextHandler<T>::EndContext(std::string& error) {
   if (!Convert(text, value, error)) {
      return false;
   }
   // The same handler serves the next repetition, so its text must start empty: without the clear,
   // elements "1" and "2" would be read as 1 and 12. A text that fails to convert returns above
   // and adds nothing to the array.
   if (isArray) {
      array->GetElements().push_back(value);
      text.clear();
   }
   return true;
}

template <typename T> void ValueContextHandler<T>::GetResult(Pelion::Ref<Any>& out) {
   if (isArray) {
      out = array;
   } else {
      out = Box(value);
   }
}

template <typename T>
bool ValueContextHandler<T>::SetField(Any* object, const DataProperty* property) {
   // A single value goes to the typed setter directly, without the box that GetResult makes; an
   // array is stored as an object.
   if (isArray) {
      property->SetObject(object, array.Get());
   } else {
      Store(property, object, value);
   }
   return true;
}

bool ByteContextHandler::Convert(const std::string& text, signed char& out, std::string& error) {
   return ReadSmallInteger(text, out) || Fail(error, "\nCannot parse \"%1\" as a byte value", text);
}

bool ShortContextHandler::Convert(const std::string& text, short& out, std::string& error) {
   return ReadSmallInteger(text, out) ||
          Fail(error, "\nCannot parse \"%1\" as a short value", text);
}

bool IntContextHandler::Convert(const std::string& text, int& out, std::string& error) {
   return ReadSmallInteger(text, out) || Fail(error, "\nCannot parse \"%1\" as an int value", text);
}

bool LongContextHandler::Convert(const std::string& text, long long& out, std::string& error) {
   return ReadLong(text, out) || Fail(error, "\nCannot parse \"%1\" as a long value", text);
}

bool FloatContextHandler::Convert(const std::string& text, float& out, std::string& error) {
   return ReadFloating(text, out) || Fail(error, "\nCannot parse \"%1\" as a float value", text);
}

bool DoubleContextHandler::Convert(const std::string& text, double& out, std::string& error) {
   return ReadFloating(text, out) || Fail(error, "\nCannot parse \"%1\" as a double value", text);
}

bool StringContextHandler::Convert(const std::string& text, std::string& out, std::string&) {
   // Taken verbatim, white space included; this conversion cannot fail.
   out = text;
   return true;
}

bool DateTimeContextHandler::Convert(const std::string& text, Pelion::System::DateTime& out,
                                     std::string& error) {
   try {
      Pelion::System::DateTime::Parse(text, out);
      return true;
   } catch (const Pelion::Exception&) {
      return Fail(error, "\nCannot parse \"%1\" as a DateTime value", text);
   }
}

bool UriContextHandler::Convert(const std::string& text, Uri& out, std::string& error) {
   try {
      out = Uri(text);
      return true;
   } catch (const std::exception&) {
      return Fail(error, "\nCannot parse \"%1\" as a Uri value", text);
   }
}

bool BinaryContextHandler::Convert(const std::string& text, std::vector<unsigned char>& out,
                                   std::string& error) {
   try {
      Pelion::Base64Decode(text, out);
      return true;
   } catch (const Pelion::Base64FormatException&) {
      return Fail(error, "\nCannot parse \"%1\" as a Binary value", text);
   }
}

bool TypeNameContextHandler::Convert(const std::string& text, TypeName& out, std::string&) {
   try {
      // A name the version knows is replaced by that type's own name. Without a version, or with
      // an unknown name, the text is kept as written, so an unknown name is no parse error.
      out = TypeName(version != nullptr ? version->FindType(text)->GetName() : text);
   } catch (const Pelion::NotFoundException&) {
      out = TypeName(text);
   }
   return true;
}

bool MethodNameContextHandler::Convert(const std::string& text, MethodName& out, std::string&) {
   // Set before the lookup, so that having no version, getting no method or catching an exception
   // all leave the written name; only a hit replaces it with the full name.
   out = MethodName(text);
   try {
      Pelion::Ref<ManagedMethod> method;
      if (version != nullptr) {
         method = version->FindMethod(text);
      }
      if (method) {
         out = MethodName(method->GetFullName());
      }
   } catch (const std::exception&) {
      // An unknown method name is kept as written.
   }
   return true;
}

bool PropertyPathContextHandler::Convert(const std::string& text, PropertyPath& out, std::string&) {
   // The path is not resolved against any type here.
   out = PropertyPath(text);
   return true;
}

BoolContextHandler::BoolContextHandler(const Version* version, Type* type, bool isArray,
                                       UnsetFieldList* unsetFields)
    : TypedContextHandler(version, type, isArray, unsetFields) {
   if (isArray) {
      array = Pelion::Ref<Array<bool>>(new Array<bool>());
   }
}

bool BoolContextHandler::OnCharacters(const char* piece, int32_t length, std::string& error) {
   // Compared with the room left, so the copy below stays inside `held`. With "fals" held, one
   // character more fits and "ey" is refused. The message joins what was held with the new piece.
   if (length > kMaxHeld - heldLength) {
      Pelion::FormatInto(error, "\nCannot parse \"%1%2\" as a bool value",
                         std::string(held, static_cast<size_t>(heldLength)),
                         std::string(piece, static_cast<size_t>(length)));
      return false;
   }
   std::memcpy(held + heldLength, piece, static_cast<size_t>(length));
   heldLength += length;
   return true;
}

bool BoolContextHandler::EndContext(std::string& error) {
   // `held` has no terminating NUL, so the string is built from the counted length. The comparison
   // is with the whole text: "true " fits in five characters but is refused.
   const std::string text(held, static_cast<size_t>(heldLength));
   if (text == "1" || strcasecmp(text.c_str(), "true") == 0) {
      value = true;
   } else if (text == "0" || strcasecmp(text.c_str(), "false") == 0) {
      value = false;
   } else {
      Pelion::FormatInto(error, "\nCannot parse \"%1%2\" as a bool value", text, "");
      return false;
   }
   if (isArray) {
      array->GetElements().push_back(value);
      // Resetting the count is enough, as the next element overwrites the bytes. Without it,
      // "false" after "true" would find room for one character only and be refused.
      heldLength = 0;
   }
   return true;
}

void BoolContextHandler::GetResult(Pelion::Ref<Any>& out) {
   if (isArray) {
      out = array;
   } else {
      out = GetBoxedBool(value);
   }
}

bool BoolContextHandler::SetField(Any* object, const DataProperty* property) {
   if (isArray) {
      property->SetObject(object, array.Get());
   } else {
      property->SetBool(object, value);
   }
   return true;
}

// The member definitions live in this file and the header only declares them, so every T used by a
// handler class needs its instantiation here, or linking fails. Booleans are absent because
// BoolContextHandler does not derive from this template.
template class ValueContextHandler<signed char>;
template class ValueContextHandler<short>;
template class ValueContextHandler<int>;
template class ValueContextHandler<long long>;
template class ValueContextHandler<float>;
template class ValueContextHandler<double>;
template class ValueContextHandler<std::string>;
template class ValueContextHandler<Pelion::System::DateTime>;
template class ValueContextHandler<Uri>;
template class ValueContextHandler<std::vector<unsigned char>>;
template class ValueContextHandler<TypeName>;
template class ValueContextHandler<MethodName>;
template class ValueContextHandler<PropertyPath>;

} // namespace Ostra::SoapParse
