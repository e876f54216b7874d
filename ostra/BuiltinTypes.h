// The built-in types the bootstrap creates, and their getters.
#pragma once

#include "ostra/StringTypes.h"
#include "ostra/Type.h"
#include "pelion/core/DateTime.h"

#include <string>
#include <vector>

namespace Ostra {

class Any;
class DataObject;
class ManagedObject;
class MethodFault;
class MoRef;
class RuntimeFault;

// The 16 plain types, then nalva.ManagedObject, nalva.DataObject, nalva.MethodFault and
// nalva.RuntimeFault, each stored in its getter's slot.
std::vector<Type*> CreateBuiltinTypes();

template <> Type* GetType<bool>();
template <> Type* GetType<signed char>();
template <> Type* GetType<short>();
template <> Type* GetType<int>();
template <> Type* GetType<long long>();
template <> Type* GetType<float>();
template <> Type* GetType<double>();
template <> Type* GetType<std::string>();
template <> Type* GetType<Pelion::System::DateTime>();
template <> Type* GetType<Uri>();
template <> Type* GetType<std::vector<unsigned char>>();
template <> Type* GetType<TypeName>();
template <> Type* GetType<MethodName>();
template <> Type* GetType<PropertyPath>();
template <> Type* GetType<Any>();
template <> Type* GetType<MoRef>();
template <> Type* GetType<ManagedObject>();
template <> Type* GetType<DataObject>();
template <> Type* GetType<MethodFault>();
template <> Type* GetType<RuntimeFault>();

} // namespace Ostra
