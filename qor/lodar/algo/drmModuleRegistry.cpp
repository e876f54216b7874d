// The module classes in the serialization library's type registry.
#include "qor/lodar/algo/drmModule.h"

#include <boost/serialization/export.hpp>
#include <boost/serialization/extended_type_info_typeid.hpp>

// Gives three module classes string keys in the Boost serialization type registry and finds a
// module's key from its dynamic type. Registration runs during static initialization and again
// before each lookup.
BOOST_CLASS_EXPORT_KEY2(Lodar::DrmModule, "DrmModule")
BOOST_CLASS_EXPORT_KEY2(Lodar::DrmRebalanceModule, "DrmRebalanceModule")
BOOST_CLASS_EXPORT_KEY2(Lodar::DrmStorageIOModule, "DrmStorageIOModule")

namespace Lodar {

namespace {

// Asking for the singleton is what constructs the type's registry entry, so callers can ignore the
// returned reference.
template <typename T> const boost::serialization::extended_type_info& Registered() {
   return boost::serialization::extended_type_info_typeid<T>::get_const_instance();
}

const bool registeredAtStart = (RegisterDrmModuleClasses(), true);

} // namespace

void RegisterDrmModuleClasses() {
   Registered<DrmModule>();
   Registered<DrmRebalanceModule>();
   Registered<DrmStorageIOModule>();
}

const char* GetDrmModuleKey(const DrmModule& module) {
   // Another static initializer may get here before registeredAtStart is set, so the lookup cannot
   // rely on it.
   RegisterDrmModuleClasses();
   const boost::serialization::extended_type_info* info =
       boost::serialization::extended_type_info_typeid<DrmModule>::get_const_instance()
           .get_derived_extended_type_info(module);
   if (info == nullptr || info->get_key() == nullptr) {
      return "";
   }
   return info->get_key();
}

} // namespace Lodar
