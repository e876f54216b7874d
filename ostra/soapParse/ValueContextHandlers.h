// Handlers that turn the text of one element into one plain value: numbers, booleans, texts,
// date-times, binary data and the name kinds.
#pragma once

#include "ostra/Array.h"
#include "ostra/StringTypes.h"
#include "ostra/soapParse/ContextHandler.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ostra::SoapParse {

// The text of the element is gathered and converted once, at the end tag; with isArray each
// repetition is appended to one array. Child elements are refused; xsi:type is ignored.
template <typename T> class ValueContextHandler : public TypedContextHandler {
public:
   ValueContextHandler(const Version* version, Type* type, bool isArray,
                       UnsetFieldList* unsetFields);

   bool OnCharacters(const char* text, int32_t length, std::string& error) override;
   bool EndContext(std::string& error) override;
   void GetResult(Pelion::Ref<Any>& out) override;
   bool SetField(Any* object, const DataProperty* property) override;

protected:
   // False, with the message appended, when the text is not a value of the kind.
   virtual bool Convert(const std::string& text, T& out, std::string& error) = 0;

   std::string text;
   T value{};
   Pelion::Ref<Array<T>> array;
};

#define OSTRA_VALUE_HANDLER(Class, T)                                                              \
   class Class final : public ValueContextHandler<T> {                                             \
   public:                                                                                         \
      using ValueContextHandler<T>::ValueContextHandler;                                           \
                                                                                                   \
   protected:                                                                                      \
      bool Convert(const std::string& text, T& out, std::string& error) override;                  \
   }

OSTRA_VALUE_HANDLER(ByteContextHandler, signed char);
OSTRA_VALUE_HANDLER(ShortContextHandler, short);
OSTRA_VALUE_HANDLER(IntContextHandler, int);
OSTRA_VALUE_HANDLER(LongContextHandler, long long);
OSTRA_VALUE_HANDLER(FloatContextHandler, float);
OSTRA_VALUE_HANDLER(DoubleContextHandler, double);
OSTRA_VALUE_HANDLER(StringContextHandler, std::string);
OSTRA_VALUE_HANDLER(DateTimeContextHandler, Pelion::System::DateTime);
OSTRA_VALUE_HANDLER(UriContextHandler, Uri);
OSTRA_VALUE_HANDLER(BinaryContextHandler, std::vector<unsigned char>);
OSTRA_VALUE_HANDLER(TypeNameContextHandler, TypeName);
OSTRA_VALUE_HANDLER(MethodNameContextHandler, MethodName);
OSTRA_VALUE_HANDLER(PropertyPathContextHandler, PropertyPath);

#undef OSTRA_VALUE_HANDLER

// Exactly "1", "0", "true" or "false" in any letter case. Holds at most five characters, so
// an oversized value fails as soon as its sixth character arrives.
class BoolContextHandler final : public TypedContextHandler {
public:
   BoolContextHandler(const Version* version, Type* type, bool isArray,
                      UnsetFieldList* unsetFields);

   bool OnCharacters(const char* text, int32_t length, std::string& error) override;
   bool EndContext(std::string& error) override;
   void GetResult(Pelion::Ref<Any>& out) override;
   bool SetField(Any* object, const DataProperty* property) override;

private:
   static constexpr int32_t kMaxHeld = 5;
   char held[kMaxHeld];
   int32_t heldLength = 0;
   bool value = false;
   Pelion::Ref<Array<bool>> array;
};

} // namespace Ostra::SoapParse
