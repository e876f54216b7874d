// Scalars set by path, checked against the declared types when set and laid over the getters'
// answers by the runtime types of what they return.
#include "tools/kovd-standin/PropertyOverrides.h"

#include "ostra/CheckedCast.h"
#include "ostra/DataObjectType.h"
#include "ostra/EnumType.h"
#include "ostra/Primitive.h"
#include "ostra/Type.h"

// The JSON parser still includes the old <boost/bind.hpp>, which asks in a message for this
// choice: keep its placeholders _1, _2... in the global namespace, as they always were. Safe
// here: nothing in this file names or declares a placeholder, so none can clash or be taken by
// mistake. Undefined after, so that no file built beside this one inherits the choice.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#undef BOOST_BIND_GLOBAL_PLACEHOLDERS

#include <cstdint>
#include <sstream>
#include <vector>

namespace KovdStandin {
namespace {

std::vector<std::string> SplitPath(const std::string& path) {
   std::vector<std::string> names;
   std::string name;
   std::istringstream in(path);
   while (std::getline(in, name, '.')) {
      names.push_back(name);
   }
   return names;
}

bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t& out) {
   size_t used = 0;
   try {
      out = std::stoll(text, &used);
   } catch (const std::exception&) {
      return false;
   }
   return used == text.size() && out >= low && out <= high;
}

// The boxed value of a JSON scalar for a field of `type`; empty with `error` set when the text
// does not fit the type.
Pelion::Ref<Ostra::Any> BoxScalar(Ostra::Type* type, const std::string& json, std::string& error) {
   boost::property_tree::ptree root;
   try {
      std::istringstream in("{\"v\": " + json + "}");
      boost::property_tree::read_json(in, root);
   } catch (const std::exception&) {
      error = "not a JSON value: " + json;
      return nullptr;
   }
   if (!root.get_child("v").empty()) {
      error = "not a scalar: " + json;
      return nullptr;
   }
   const std::string text = root.get<std::string>("v");
   const bool quoted = !json.empty() && json.front() == '"';
   int64_t number = 0;
   switch (type->GetKind()) {
   case Ostra::Kind::kBoolean:
      if (!quoted && (text == "true" || text == "false")) {
         return Ostra::Primitive<bool>::Create(text == "true");
      }
      break;
   case Ostra::Kind::kInt:
      if (!quoted && ParseInteger(text, INT32_MIN, INT32_MAX, number)) {
         return Ostra::Primitive<int>::Create(static_cast<int>(number));
      }
      break;
   case Ostra::Kind::kLong:
      if (!quoted && ParseInteger(text, INT64_MIN, INT64_MAX, number)) {
         return Ostra::Primitive<long long>::Create(number);
      }
      break;
   case Ostra::Kind::kString:
      if (quoted) {
         return Ostra::Primitive<std::string>::Create(text);
      }
      break;
   case Ostra::Kind::kEnum: {
      auto* enumType = dynamic_cast<Ostra::EnumType*>(type);
      if (quoted && enumType != nullptr && enumType->HasName(text)) {
         Pelion::Ref<Ostra::Any> value;
         enumType->CreateValue(text, value);
         return value;
      }
      break;
   }
   default:
      error = "not a scalar property";
      return nullptr;
   }
   error = json + " is no " + type->GetName();
   return nullptr;
}

} // namespace

std::string PropertyOverrides::Set(const Ostra::ManagedObjectType* type, const std::string& path,
                                   const std::string& json) {
   const std::vector<std::string> names = SplitPath(path);
   const Ostra::DataField* field = names.empty() ? nullptr : type->FindProperty(names[0]);
   for (size_t i = 1; field != nullptr && i < names.size(); ++i) {
      auto* owner = dynamic_cast<Ostra::DataObjectType*>(field->GetType());
      field = owner != nullptr && !field->IsArray() ? owner->FindProperty(names[i]) : nullptr;
   }
   if (field == nullptr || field->IsArray()) {
      return "no scalar property " + path;
   }
   Pelion::Ref<Ostra::Any> value;
   if (json == "null") {
      if (!field->IsOptional()) {
         return path + " cannot be unset";
      }
   } else {
      std::string error;
      value = BoxScalar(field->GetType(), json, error);
      if (!value) {
         return error;
      }
   }
   std::lock_guard<std::mutex> hold(lock);
   values[path] = value;
   return "";
}

bool PropertyOverrides::Empty() {
   std::lock_guard<std::mutex> hold(lock);
   return values.empty();
}

void PropertyOverrides::Apply(const std::string& property, Pelion::Ref<Ostra::Any>& value) {
   std::lock_guard<std::mutex> hold(lock);
   for (const auto& [path, pinned] : values) {
      const std::vector<std::string> names = SplitPath(path);
      if (names[0] != property) {
         continue;
      }
      if (names.size() == 1) {
         value = pinned;
         continue;
      }
      // An unset property has nothing to lay the field over.
      if (!value) {
         continue;
      }
      Ostra::Any* current = value.Get();
      for (size_t i = 1; current != nullptr && i < names.size(); ++i) {
         auto* type = dynamic_cast<Ostra::DataObjectType*>(current->GetType());
         Ostra::DataProperty* field = type != nullptr ? type->FindProperty(names[i]) : nullptr;
         if (field == nullptr || field->IsArray()) {
            break;
         }
         if (i + 1 == names.size()) {
            if (pinned) {
               field->SetValue(current, pinned.Get());
            } else {
               field->Reset(current);
            }
            break;
         }
         Pelion::Ref<Ostra::Any> child;
         field->GetValue(current, child);
         if (!child) {
            auto* childType = dynamic_cast<Ostra::DataObjectType*>(field->GetType());
            if (childType == nullptr) {
               break;
            }
            childType->Create(child);
            field->SetValue(current, child.Get());
         }
         current = child.Get();
      }
   }
}

} // namespace KovdStandin
