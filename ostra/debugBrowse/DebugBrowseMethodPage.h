// The method page: the signature of one method of one object, a form with an input per
// parameter, and the result of the last invocation.
#pragma once

#include "ostra/Any.h"
#include "ostra/DataField.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/debugBrowse/DebugBrowseRenderer.h"
#include "pelion/core/Writer.h"

#include <map>
#include <string>

namespace Ostra {

// The page body, after the head the caller wrote. `result` (a value or a fault) may be null;
// `formValues`, when given, refill the inputs. Nothing without an object or a method.
void WriteMethodPage(const DebugBrowseRenderer& renderer, MoRef* object, ManagedMethod* method,
                     Any* result, Pelion::Writer* writer,
                     const std::map<std::string, std::string>* formValues);
// "Method Invocation Result: <type>" and the value's table; nothing for a null result.
void WriteInvocationResult(const DebugBrowseRenderer& renderer, MoRef* object, Any* result,
                           Pelion::Writer* writer);
// Empty for a simple parameter; else the indented SOAP text of a sample value.
std::string GetParameterTemplate(const DebugBrowseRenderer& renderer, const DataField* parameter);
// The method's name in the nalva view, else its wire name.
std::string GetMethodDisplayName(const DebugBrowseRenderer& renderer, const ManagedMethod* method);
// Declared type of kind 1 to 15, single or array.
bool IsSimpleParameter(const DataField* parameter);

} // namespace Ostra
