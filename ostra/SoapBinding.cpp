// The SOAP encoding of calls, results and faults for one API version.
#include "ostra/SoapBinding.h"

#include "ostra/Any.h"
#include "ostra/FaultThrow.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/RequestContext.h"
#include "ostra/SoapDomDecoding.h"
#include "ostra/SoapReturnField.h"
#include "ostra/SoapVisitor.h"
#include "ostra/Type.h"
#include "ostra/Version.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/WriteBytes.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/TextNode.h"
#include "pelion/xml/XmlNavigation.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace Ostra {

namespace {

// Encodes and decodes SOAP bodies, faults and headers. The instance methods work for the version
// given at construction: incoming bodies go to the DOM decoders, outgoing ones are a hand-written
// element around a walk of the fields by a SoapSerializationVisitor. SerializeRequest and
// SerializeResult test their input before the first tag, so what those tests reject leaves the
// writer untouched. The static methods take the version as an argument and need no binding. The
// list of unset fields is the one member that changes, filled while a response is decoded and read
// afterwards through GetUnsetFields.
const std::string kSecurityHeaderStart =
    "<wsse:Security"
    " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-wssecurity-secext-1.0.xsd\""
    " xmlns:wsse11=\"http://docs.oasis-open.org/wss/oasis-wss-wssecurity-secext-1.1.xsd\""
    " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-wssecurity-utility-1.0.xsd\">";
// Used when the authentication info gives a lifetime of 0.
constexpr int64_t kDefaultLifetimeSeconds = 60;

// The run-time fields of request bodies ("_this", "prop"), one per name and version, made on
// first use and kept for the process.
const DataField* GetRequestField(const std::string& name, Type* type, const Version* version) {
   static std::mutex mutex;
   // Never destroyed: the fields are handed out for the life of the process.
   static auto& fields = *new std::map<std::pair<std::string, const Version*>, DataField*>();
   // Held during creation as well as lookup, so two threads asking for the same new field cannot
   // both create it.
   std::lock_guard<std::mutex> hold(mutex);
   // The key leaves out the type, so a name has to be requested with the same type each time; a
   // different type would get the field made first. The lookup inserts null for a new pair, and
   // the reference lets the creation below fill that entry. If creation throws, the null stays and
   // the next call tries again.
   DataField*& field = fields[{name, version}];
   if (field == nullptr) {
      field = CreateCustomDataField(name, type, const_cast<Version*>(version));
   }
   return field;
}

// "YYYY-MM-DDThh:mm:ss.mmmZ" of a UTC instant.
std::string FormatUtcMilliseconds(int64_t microseconds) {
   const Pelion::System::DateTime time(microseconds, false);
   // The date takes 10 characters and the time 12, each plus a terminator, so 16 is enough for
   // both. FormatDate is not told the buffer size, so a longer date format would need a larger
   // array here.
   char date[16];
   char clock[16];
   Pelion::System::DateTime::FormatDate(time, date);
   Pelion::System::DateTime::FormatTime(time, clock, sizeof clock);
   return std::string(date) + "T" + clock + "Z";
}

// The text of `element`'s child `name` when its first node is text, else empty.
std::string ChildText(Pelion::Xml::ElementNode* element, const std::string& name) {
   Pelion::Xml::ElementNode* child = element->FindChildElement(name);
   if (child == nullptr) {
      return std::string();
   }
   auto* text = dynamic_cast<Pelion::Xml::TextNode*>(child->GetFirstChild());
   // The node type is tested besides the class, so a node that casts to TextNode but reports
   // another type yields empty text. A child without nodes has a null first child and stops at the
   // first test.
   return text != nullptr && child->GetFirstChild()->GetNodeType() == Pelion::Xml::TEXT_NODE
              ? text->GetText()
              : std::string();
}

} // namespace

const std::string& GetSecurityHeaderStart() {
   return kSecurityHeaderStart;
}

SoapBinding::SoapBinding(const Version* version, Pelion::Service::Logger* logger,
                         const std::string& serverGuid)
    : version(version), logger(logger), serverGuid(serverGuid) {}

void SoapBinding::DeserializeRequest(Pelion::Xml::ElementNode* body,
                                     Pelion::Ref<ManagedMethod>& method, Pelion::Ref<MoRef>& moref,
                                     std::vector<Pelion::Ref<Any>>& arguments, bool& asPlainCall) {
   DeserializeSoapRequest(version, body, method, moref, arguments, asPlainCall);
}

void SoapBinding::DeserializeResponse(ManagedMethod* method, Pelion::Xml::ElementNode* response,
                                      Pelion::Ref<Any>& result, bool asPlainCall) {
   // The decoder adds to the member list, which this class does not clear between calls.
   DeserializeSoapResponse(version, &unsetFields, method, response, result, asPlainCall);
}

void SoapBinding::SerializeRequest(ManagedMethod* method, MoRef* moref,
                                   const std::vector<Pelion::Ref<Any>>& arguments, bool asTask,
                                   Pelion::Writer* writer) {
   if (!method->IsVisibleIn(version)) {
      ThrowInvalidRequest(method->GetName());
   }
   // The visitor gets a pointer into the member string, which outlives this local.
   SoapSerializationVisitor visitor(writer, version, serverGuid.c_str(), nullptr,
                                    SoapOption::kWrapFaults);
   ManagedProperty* property = method->GetProperty();
   std::string element;
   if (property != nullptr) {
      element = "Fetch";
   } else {
      element = method->GetWireName();
      static const std::string kTaskSuffix = "_Task";
      // Wire names of task methods can carry the suffix, and a plain call drops it: "PowerOn_Task"
      // has 12 characters and is cut to the first 7, "PowerOn". The size test has to come before
      // compare, because a shorter name would make the subtraction wrap around and compare throw.
      if (method->IsTask() && !asTask && element.size() >= kTaskSuffix.size() &&
          element.compare(element.size() - kTaskSuffix.size(), kTaskSuffix.size(), kTaskSuffix) ==
              0) {
         element.resize(element.size() - kTaskSuffix.size());
      }
   }
   // Two parallel lists: the value at an index belongs to the field at the same index, with the
   // target object first in both.
   std::vector<const DataField*> fields;
   std::vector<Pelion::Ref<Any>> values;
   fields.push_back(GetRequestField("_this", GetType<MoRef>(), version));
   values.emplace_back(moref);
   // Reading a property sends its name as the single parameter "prop"; the caller's arguments are
   // not used in this case.
   if (property != nullptr) {
      fields.push_back(GetRequestField("prop", GetType<std::string>(), version));
      values.push_back(Primitive<std::string>::Create(property->GetName()));
   } else {
      const auto& parameters = method->GetParameters();
      fields.insert(fields.end(), parameters.begin(), parameters.end());
      values.insert(values.end(), arguments.begin(), arguments.end());
   }
   // Tested before the start tag goes out. With 3 parameters and 2 arguments the sizes are 4 and
   // 3, and the loop below would read past the end of values.
   if (fields.size() != values.size()) {
      ThrowInvalidRequest();
   }
   Pelion::Format(*writer, "<%1 xmlns=\"urn:%2\">", element, GetVersionNamespace(version));
   for (size_t i = 0; i < fields.size(); ++i) {
      Serialize(fields[i], values[i].Get(), visitor, 0);
   }
   Pelion::Format(*writer, "</%1>", element);
}

void SoapBinding::SerializeResult(Pelion::Writer* writer, ManagedMethod* method, Any* result,
                                  bool asPlainCall) {
   if (result == nullptr) {
      const DataField* field = method->GetResult();
      // A null result is accepted for a method without a result field and for an optional one. A
      // task call that is not plain has to return its task, whatever the result field says.
      if ((field != nullptr && !field->IsOptional()) || (method->IsTask() && !asPlainCall)) {
         ThrowSystemError("Missing non-optional field");
      }
   }
   // Describes the result as a field, so the same walk that writes parameters can write it. It has
   // to live until Serialize returns, because the walk works through its address.
   const SoapReturnField field(method, asPlainCall);
   const std::string element = GetResponseElementName(method, asPlainCall);
   SoapSerializationVisitor visitor(writer, version, serverGuid.c_str(), nullptr,
                                    SoapOption::kWrapFaults);
   Pelion::Format(*writer, "<%1 xmlns=\"urn:%2\">", element, version->GetNamespace());
   Serialize(&field, result, visitor, 0);
   Pelion::Format(*writer, "</%1>", element);
}

UnsetFieldList& SoapBinding::GetUnsetFields() {
   return unsetFields;
}

void SoapBinding::DeserializeFault(Pelion::Xml::ElementNode* faultElement, const Version* version,
                                   Pelion::Ref<MethodFault>& out, const std::string& peerText,
                                   const std::string& callText) {
   const std::string faultString = ChildText(faultElement, "faultstring");
   const std::string message = Pelion::FormatString(
       "Received SOAP response fault from [%1]: %2\n%3", peerText, callText, faultString);
   // Tested before the detail is looked at, so a version mismatch is recognised even when the
   // reply has no detail.
   if (ChildText(faultElement, "faultcode") == "VersionMismatchFaultCode") {
      throw Pelion::NotSupportedVersionException(faultString);
   }
   Pelion::Xml::ElementNode* detail = faultElement->FindChildElement("detail");
   Pelion::Xml::ElementNode* content =
       detail != nullptr ? Pelion::Xml::GetFirstChildElement(detail) : nullptr;
   static const size_t kSuffix = std::string("Fault").size();
   std::string name = content != nullptr ? content->GetName() : std::string();
   // Drops a namespace prefix: "ns:NotFoundFault" becomes "NotFoundFault". Without a colon find
   // returns npos, and adding 1 wraps to 0, so nothing is erased.
   name.erase(0, name.find(':') + 1);
   // The name has to be longer than the 5 characters cut off below: "NotFoundFault" leaves
   // "NotFound", while a bare "Fault" or a missing detail would leave no type name.
   if (name.size() <= kSuffix) {
      ThrowSystemError("invalid response");
   }
   Type* type = version->FindType(name.substr(0, name.size() - kSuffix));
   Pelion::Ref<Any> value;
   SoapDeserialize(version, content, type, false, nullptr, value);
   auto* fault = dynamic_cast<MethodFault*>(value.Get());
   // Reached with null when nothing was decoded, and also when the detail held a value that is not
   // a fault.
   if (fault == nullptr) {
      Pelion::TypeMismatchException::Throw(typeid(MethodFault),
                                           value ? typeid(*value) : typeid(nullptr));
   }
   fault->SetMessage(message);
   // Assigned last, so out keeps its old content whenever decoding throws.
   out = fault;
}

void SoapBinding::WriteSecurityHeader(RequestContext* context, const Version* version,
                                      Pelion::Writer* writer) {
   // Taken once for the whole method, which is why the calls below are the Unlocked variants;
   // keys, values and token then belong to the same state of the context.
   Pelion::System::MutexLocker hold(*context);
   std::set<std::string> keys;
   context->GetKeysUnlocked(keys);
   const RequestContext::AuthnInfo& authn = context->GetAuthnInfoUnlocked();
   if (keys.empty() && !authn.token) {
      return;
   }
   // The soapenv prefix is used without a declaration, so the element around this header has to
   // declare it.
   Pelion::WriteBytes(*writer, "<soapenv:Header>\n");
   for (const std::string& key : keys) {
      Pelion::Ref<Any> value;
      context->GetValueUnlocked(key, value);
      // A new visitor for each key, because the root name, here the key, is given at construction.
      // A key with a null value makes no call on it, since Serialize skips null roots.
      SoapSerializationVisitor visitor(writer, version, nullptr, key.c_str(),
                                       SoapOption::kWrapFaults);
      Serialize(value.Get(), visitor, 0);
   }
   if (authn.token) {
      Pelion::WriteBytes(*writer, kSecurityHeaderStart);
      Pelion::WriteBytes(*writer, authn.token->GetXml());
      if (authn.signingKey) {
         const int64_t lifetime = authn.lifetime == 0 ? kDefaultLifetimeSeconds : authn.lifetime;
         // Read once for both stamps, so they differ by exactly the lifetime. With the default of
         // 60, 60000000 microseconds are added: created at 12:00:00.000 means expiring at
         // 12:01:00.000.
         const int64_t now = Pelion::System::DateTime::UtcNow().ToMicroseconds();
         Pelion::Format(*writer, "<%1:%2><%1:%3>%4</%1:%3><%1:%5>%6</%1:%5></%1:%2>", "wsu",
                        "Timestamp", "Created", FormatUtcMilliseconds(now), "Expires",
                        FormatUtcMilliseconds(now + lifetime * 1000000));
      }
      Pelion::WriteBytes(*writer, "</wsse:Security>");
   }
   Pelion::WriteBytes(*writer, "\n</soapenv:Header>\n");
}

std::string SoapBinding::GetSoapAction(const Version* version) {
   if (version->GetVersionId().empty()) {
      return "\"\"";
   }
   return "\"urn:" + GetVersionNamespace(version) + "/" + version->GetVersionId() + "\"";
}

} // namespace Ostra
