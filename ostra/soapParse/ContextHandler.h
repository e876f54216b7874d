// The per-element handlers of the SAX driver: the base with its default answers, and the base
// of handlers that read one value of a known type.
#pragma once

#include "ostra/DataObject.h"
#include "ostra/DeserializeVisitor.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ostra::SoapParse {

// The required properties a document left out because its version does not show them, each
// with the object that lacks it. Owned by the user of the parse; handlers only append.
using Ostra::UnsetFieldList;

// One handler per open element, chosen by the parent element's handler, which owns it.
// Handlers never throw for bad input: they append a message (starting with a newline) to the
// error text and answer false or null, and the driver stops the parse. A setter is called
// only after its Accepts... query answered true.
class ContextHandler {
public:
   virtual ~ContextHandler() = default;

   virtual bool AcceptsXsiType();
   // Stops the process: only for handlers that accept xsi:type.
   virtual bool SetXsiType(const std::string& value, std::string& error);
   // Attributes of the child elements, delivered before the child is selected.
   virtual bool AcceptsChildAttributes();
   virtual bool SetChildAttribute(const std::string& qualifiedName, const std::string& ns,
                                  const std::string& localName, const std::string& value,
                                  std::string& error);
   // The handler of a child element, owned by this one; the base refuses every element.
   virtual ContextHandler* SelectContextHandler(const std::string& qualifiedName,
                                                const std::string& ns, const std::string& localName,
                                                std::string& error);
   virtual bool AcceptsAttributes();
   virtual bool SetAttribute(const std::string& qualifiedName, const std::string& ns,
                             const std::string& localName, const std::string& value,
                             std::string& error);
   virtual bool StartContext(std::string& error);
   // Text may come in several pieces; text between child elements comes here too.
   virtual bool OnCharacters(const char* text, int32_t length, std::string& error);
   // The handler's context paragraph, appended when the parse stops while it is open.
   virtual void AbortContext(std::string& error);
   virtual bool EndContext(std::string& error);

protected:
   using OwnedHandlers = std::vector<std::unique_ptr<ContextHandler>>;
   // Moves the handlers this one owns into `out`; the base owns none.
   virtual void ReleaseOwned(OwnedHandlers& out);
   // For the destructor of a handler whose children follow the document's nesting, which may
   // be deeper than the stack: frees what it owns one handler at a time instead of each
   // destructor freeing the next.
   void FreeOwnedHandlers();
   // Moves one owned handler, when there is one, into `out`.
   template <typename T> static void Release(std::unique_ptr<T>& owned, OwnedHandlers& out) {
      if (owned) {
         out.push_back(std::move(owned));
      }
   }
};

// A handler for one value of a known type, or for every repetition of its element gathered
// into one array of that type.
class TypedContextHandler : public ContextHandler {
public:
   TypedContextHandler(const Version* version, Type* type, bool isArray,
                       UnsetFieldList* unsetFields)
       : version(version), type(type), isArray(isArray), unsetFields(unsetFields) {}

   // The value read, boxed, or the array.
   virtual void GetResult(Pelion::Ref<Any>& out) = 0;
   // Stores the value or the array into the object's field; false when nothing was stored.
   virtual bool SetField(Any* object, const DataProperty* property) = 0;

   void AbortContext(std::string& error) override;

protected:
   const Version* version;
   Type* type;
   bool isArray;
   UnsetFieldList* unsetFields;
};

// Namespaces the handlers compare against.
extern const char kSoapEnvelopeNamespace[];
extern const char kXsiNamespace[];

} // namespace Ostra::SoapParse
