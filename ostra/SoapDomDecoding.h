// Whole request and response bodies decoded from a DOM tree, for the SOAP binding of one API
// version.
#pragma once

#include "ostra/DeserializeVisitor.h"
#include "pelion/core/Ref.h"

#include <string>
#include <vector>

namespace Pelion::Xml {
class ElementNode;
}

namespace Ostra {

class Any;
class ManagedMethod;
class MoRef;
class Version;

// The element a response to `method` is named: "FetchResponse" for a property getter, the
// plain name of a task method called by it, else the wire name, followed by "Response".
std::string GetResponseElementName(const ManagedMethod* method, bool asPlainCall);

// Decodes a request's method element: the target reference from "_this", the method (or, for
// "Fetch", the property getter the next element names), one argument per parameter (null, or an
// empty array, for absent optional ones and parameters the version does not know) and whether
// the method was called by a name without "_Task". Ostra::Fault::InvalidRequest for a malformed
// body (a missing required parameter carries its name, a decoding failure its text),
// Ostra::Fault::MethodNotFound for an unknown or invisible method, TypeMismatchException for a
// "_this" that is no reference.
void DeserializeSoapRequest(const Version* version, Pelion::Xml::ElementNode* body,
                            Pelion::Ref<ManagedMethod>& method, Pelion::Ref<MoRef>& moref,
                            std::vector<Pelion::Ref<Any>>& arguments, bool& asPlainCall);

// Decodes the response element of `method` into its result (null for none), appending to
// `unsetFields` (when not null) the required properties the version does not show.
// Ostra::Fault::SystemError "Invalid response" for a missing or misnamed element or a missing
// required value, and with the failure's text for a decoding failure (logged).
void DeserializeSoapResponse(const Version* version, UnsetFieldList* unsetFields,
                             ManagedMethod* method, Pelion::Xml::ElementNode* response,
                             Pelion::Ref<Any>& result, bool asPlainCall);

} // namespace Ostra
