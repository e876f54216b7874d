// The per-method tables of operation classes, task visibility and cancelability.
#include "qor/common/QorLro.h"

#include "ostra/ManagedObjectType.h"

#include <unordered_map>

namespace {

// Three process-wide tables, each made on first use, answer per-method questions by a key of type
// and method name. Lookups tell a missing entry apart from a stored value by their return, and the
// tables take no lock of their own.
template <typename V> struct Table {
   Table() {
      entries.max_load_factor(1.0f);
      entries.rehash(10);
   }
   std::unordered_map<std::string, V> entries;

   bool Get(const std::string& key, V& out) const {
      auto found = entries.find(key);
      if (found == entries.end()) {
         // The output is left untouched, so a caller's default survives a missing entry.
         return false;
      }
      out = found->second;
      return true;
   }
};

Table<QorLRO::LroPriority>& Classes() {
   static Table<QorLRO::LroPriority> table;
   return table;
}
Table<bool>& TaskVisibility() {
   static Table<bool> table;
   return table;
}
Table<bool>& Cancelable() {
   static Table<bool> table;
   return table;
}

} // namespace

std::string QorLRO::MakeMethodKey(const Ostra::ManagedObjectType* type,
                                  const std::string& methodName) {
   // A type named Vm and a method start give Vm::start. Callers that pass a ready key must use
   // this same form.
   return type->GetName() + "::" + methodName;
}

void QorLRO::SetMethodPriority(const Ostra::ManagedObjectType* type, const std::string& methodName,
                               LroPriority priority) {
   // Setting a method again replaces its earlier class.
   Classes().entries[MakeMethodKey(type, methodName)] = priority;
}

bool QorLRO::GetMethodPriority(const std::string& key, LroPriority& out) {
   return Classes().Get(key, out);
}

bool QorLRO::GetMethodTaskVisibility(const std::string& key, bool& out) {
   return TaskVisibility().Get(key, out);
}

bool QorLRO::GetMethodCancelable(const Ostra::ManagedObjectType* type,
                                 const std::string& methodName, bool& out) {
   return Cancelable().Get(MakeMethodKey(type, methodName), out);
}

bool QorLRO::IsMethodCancelable(const Ostra::ManagedObjectType* type,
                                const std::string& methodName) {
   bool cancelable = false;
   // A method without an entry counts as not cancelable.
   return GetMethodCancelable(type, methodName, cancelable) && cancelable;
}
