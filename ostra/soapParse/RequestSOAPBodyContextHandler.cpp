// The SOAP body of a request: the method element, its target and its arguments.
#include "ostra/soapParse/RequestEnvelopeHandlers.h"

#include "lib/log/panic.h"
#include "ostra/ArrayType.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Version.h"
#include "ostra/soapParse/MoRefContextHandler.h"
#include "ostra/soapParse/ValueContextHandlers.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/StringUtil.h"

namespace Ostra::SoapParse {

using Pelion::StringUtil::EndsWith;

// Turns the element in the SOAP body into a method call. The body handler stores the namespace,
// has the version resolved from outside and looks the method up by local name; "Fetch" stands for
// a property read, whose accessor is found when the element ends. The method handler then walks
// the declared parameters in step with the child elements and fills gaps with defaults, so an
// element can match just a parameter at or after the current position. A value is taken from its
// typed handler when an element of another name begins or the method element ends.
RequestSOAPBodyContextHandler::~RequestSOAPBodyContextHandler() = default;

ContextHandler* RequestSOAPBodyContextHandler::SelectContextHandler(const std::string&,
                                                                    const std::string& ns,
                                                                    const std::string& localName,
                                                                    std::string& error) {
   // Tested before the slots are touched, since a second method element would overwrite the
   // namespace and method of the first.
   if (methodHandler) {
      error.append("\nmultiple request method tags found");
      return nullptr;
   }
   *slots.methodNamespace = ns;
   if (!slots.resolveVersion()) {
      return nullptr;
   }
   // A true answer from the callback promises a version, so a null here is a broken promise inside
   // the program and not a bad request.
   VERIFY(*slots.version != nullptr);
   const Version* version = *slots.version;
   Pelion::Ref<ManagedMethod> method;
   // The method stays null here, which is how the method handler recognises a property read.
   if (localName == "Fetch") {
      *slots.plainForm = true;
   } else {
      // An exception from the lookup counts as "not found", so that the "_Task" form gets its turn
      // and a final failure is reported with the name and namespace of the request.
      try {
         method = version->FindMethod(localName);
      } catch (const std::exception&) {
      }
      // A task method called by its plain name, where the version allows that.
      if (!method && version->GetSecondFlag()) {
         // A request for "PowerOn" can find "PowerOn_Task" this way. plainForm still becomes true
         // further down, because it goes by the name in the request and not by the method found.
         try {
            method = version->FindMethod(localName + "_Task");
         } catch (const std::exception&) {
         }
         // The suffix alone proves nothing: a method that merely has such a name but is no task
         // may not be called by the shorter one.
         if (method && !method->IsTask()) {
            method = nullptr;
         }
      }
      if (!method) {
         Pelion::FormatInto(error, "Unable to resolve WSDL method name %1 for namespace name %2",
                            localName, ns);
         return nullptr;
      }
      // Finding a method through the version does not settle whether that version may see it, so
      // visibility is tested on its own.
      if (!method->IsVisibleIn(version)) {
         Pelion::FormatInto(error, "Method \"%1\" is not visible for version", localName);
         return nullptr;
      }
      *slots.method = method;
      *slots.plainForm = !EndsWith(localName, "_Task");
   }
   // Built last, because the constructor reads the resolved version from the slots and takes the
   // method as it stands, null for a property read.
   methodHandler = std::make_unique<RequestMethodContextHandler>(slots, method.Get());
   return methodHandler.get();
}

bool RequestSOAPBodyContextHandler::EndContext(std::string& error) {
   if (!methodHandler) {
      error.append("\nrequest method tag not found");
      return false;
   }
   return true;
}

void RequestSOAPBodyContextHandler::AbortContext(std::string& error) {
   error.append("\nwhile parsing SOAP body");
}

RequestMethodContextHandler::RequestMethodContextHandler(const RequestParseSlots& slots,
                                                         ManagedMethod* method)
    : slots(slots), version(*slots.version), method(method) {}

RequestMethodContextHandler::~RequestMethodContextHandler() = default;

// A left-out parameter still gets an entry, which keeps argument positions equal to declaration
// positions. For an array the entry is an array created by its type; for other kinds it is an
// unset reference.
void RequestMethodContextHandler::AppendDefault(const DataField* parameter) {
   Pelion::Ref<Any> value;
   if (parameter->GetType()->GetKind() == Kind::kArray) {
      CheckedCast<ArrayType>(parameter->GetType())->CreateArray(value);
   }
   slots.arguments->push_back(value);
   ++index;
}

// Needs a pending handler. The reset matters as much as the append: a handler left in place would
// be taken for that of the next parameter once `index` has moved, and its value would be appended
// again.
void RequestMethodContextHandler::CompletePending() {
   Pelion::Ref<Any> value;
   parameterHandler->GetResult(value);
   slots.arguments->push_back(value);
   parameterHandler.reset();
   ++index;
}

ContextHandler* RequestMethodContextHandler::SelectContextHandler(const std::string& qualifiedName,
                                                                  const std::string& ns,
                                                                  const std::string& localName,
                                                                  std::string& error) {
   if (localName == "_this") {
      if (thisHandler) {
         error.append("\nmultiple <_this> tags seen");
         return nullptr;
      }
      thisHandler = std::make_unique<MoRefContextHandler>(version, GetType<ManagedObject>(), false,
                                                          &unsetFields);
      return thisHandler.get();
   }
   // With this test and the one for duplicates, `_this` is the first child and comes once,
   // whichever kind of call it is.
   if (!thisHandler) {
      Pelion::FormatInto(error, "\nGot <%1> tag when expecting <_this> tag", localName);
      return nullptr;
   }
   if (method == nullptr) {
      if (localName != "prop") {
         return ContextHandler::SelectContextHandler(qualifiedName, ns, localName, error);
      }
      if (propHandler) {
         error.append("\nUnexpected multiple occurrances of property tag");
         return nullptr;
      }
      // Read as a string because EndPropertyRead casts the result to a string primitive.
      propHandler = std::make_unique<StringContextHandler>(version, GetType<std::string>(), false,
                                                           &unsetFields);
      return propHandler.get();
   }
   const std::vector<const DataField*>& parameters = method->GetParameters();
   // Keeps the indexing below in range, for instance for a method without parameters. A pending
   // last parameter has not moved `index` yet, so its repeats still get past this test.
   if (index >= parameters.size()) {
      Pelion::FormatInto(error, "\nTag %1 seen with no more properties expected.", qualifiedName);
      return nullptr;
   }
   if (parameterHandler) {
      const DataField* pending = parameters[index];
      if (localName == pending->GetName()) {
         // An array arrives as repeated elements, which go to one handler. For an array parameter
         // `id`, <id>1</id><id>2</id> gives a single argument and moves `index` once.
         if (pending->GetType()->GetKind() == Kind::kArray) {
            return parameterHandler.get();
         }
         Pelion::FormatInto(error, "\nSingle field %1 provided multiple times", pending->GetName());
         return nullptr;
      }
      // Another name means that the pending parameter is complete. It must be appended before the
      // search, which starts at the parameter after it.
      CompletePending();
   }
   // Skips forward to the parameter with this name. With parameters a, b and c, where b is
   // optional, <c> after <a> appends the default for b at index 1 and matches c at index 2.
   while (index < parameters.size()) {
      const DataField* parameter = parameters[index];
      const bool visible = parameter->IsVisibleIn(version);
      if (visible && localName == parameter->GetName()) {
         parameterHandler =
             factory.CreateHandler(version, parameter->GetType(), false, false, &unsetFields);
         if (!parameterHandler) {
            Pelion::FormatInto(error,
                               "\nNo handler found to parse parameter %1 of type %2, kind %3",
                               parameter->GetName(), parameter->GetType()->GetWireName(),
                               parameter->GetType()->GetKind());
            return nullptr;
         }
         return parameterHandler.get();
      }
      // A parameter that the request's version cannot see gets its default even if it is required,
      // since a caller of that version has no way to send it.
      if (visible && !parameter->IsOptional()) {
         Pelion::FormatInto(error, "\nRequired parameter %1 is missing", parameter->GetName());
         return nullptr;
      }
      AppendDefault(parameter);
   }
   // Reached when the remaining parameters have been used up by defaults and none of them had this
   // name.
   return ContextHandler::SelectContextHandler(qualifiedName, ns, localName, error);
}

bool RequestMethodContextHandler::EndPropertyRead(std::string& error) {
   if (!propHandler) {
      error.append("\nExpected <prop> tag not found");
      return false;
   }
   Pelion::Ref<Any> prop;
   propHandler->GetResult(prop);
   // The name refers into the value held by `prop`, so `prop` must live until the messages below
   // are built.
   const std::string& name = CheckedCast<Primitive<std::string>>(prop.Get())->GetValue();
   ManagedProperty* property = (*slots.target)->GetManagedType()->FindProperty(name);
   if (property == nullptr) {
      Pelion::FormatInto(error, "\nUnable to locate property \"%1\"", name);
      return false;
   }
   ManagedMethod* accessor = property->GetGetter();
   if (accessor == nullptr) {
      Pelion::FormatInto(error, "\nUnable to find accessor for property \"%1\"", name);
      return false;
   }
   // Visibility is judged on the accessor, as that is the method the request will call.
   if (!accessor->IsVisibleIn(version)) {
      Pelion::FormatInto(error, "\nAccessor for property \"%1\" is not visible for version", name);
      return false;
   }
   *slots.method = accessor;
   return true;
}

bool RequestMethodContextHandler::EndContext(std::string& error) {
   if (!thisHandler) {
      error.append("\nExpected <_this> tag not found");
      return false;
   }
   Pelion::Ref<Any> target;
   thisHandler->GetResult(target);
   *slots.target = CheckedCast<MoRef>(target.Get());
   // The target has to be in its slot before this call, which reads the managed type from it.
   if (method == nullptr) {
      return EndPropertyRead(error);
   }
   // No further element follows to complete the last parameter. Without this step its value would
   // be lost, and a required one would be reported as missing.
   if (parameterHandler) {
      CompletePending();
   }
   const std::vector<const DataField*>& parameters = method->GetParameters();
   // Parameters after the last one sent follow the same rule as gaps in the middle: a default if
   // optional or not visible, otherwise an error.
   while (index < parameters.size()) {
      const DataField* parameter = parameters[index];
      if (parameter->IsVisibleIn(version) && !parameter->IsOptional()) {
         Pelion::FormatInto(error, "\nRequired parameter %1 is missing", parameter->GetName());
         return false;
      }
      AppendDefault(parameter);
   }
   return true;
}

void RequestMethodContextHandler::AbortContext(std::string& error) {
   if (method != nullptr) {
      Pelion::FormatInto(error, "\nwhile parsing call information for method %1",
                         method->GetWireName());
   } else {
      error.append("\nwhile parsing call information for managed property fetch");
   }
}

} // namespace Ostra::SoapParse
