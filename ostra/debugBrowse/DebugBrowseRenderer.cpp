// The renderer's values: type names, reference names, cells and data-object tables.
#include "ostra/debugBrowse/DebugBrowseRenderer.h"

#include "ostra/ArrayType.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObjectType.h"
#include "ostra/LogAt.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Primitive.h"
#include "ostra/StringTypes.h"
#include "ostra/TextDump.h"
#include "ostra/debugBrowse/DebugBrowseFragments.h"
#include "ostra/property/PropertyProvider.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/StringWriter.h"
#include "pelion/core/WriteBytes.h"
#include "pelion/http/HttpText.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Ostra {

using Pelion::Service::kLogVerbose;

const char* const DebugBrowseRow::kProperty =
    "<tr><td class=\"c2\">%2</td><td class=\"c1\">%1</td><td>%3</td></tr>";
const char* const DebugBrowseRow::kSingleCell = "<tr><td class=\"clean\">%3</td></tr>";

std::string DebugBrowseRow::ElementWithType(const std::string& typeName) {
   return Pelion::FormatString("<tr><td class=\"clean\">%%3</td><td class=\"clean\">%1</td></tr>",
                               typeName);
}

const char* const kDebugBrowseSecretText = "(not shown)";

void DebugBrowseWrite(Pelion::Writer* writer, const std::string& text) {
   Pelion::WriteBytes(*writer, text);
}

std::string DebugBrowseSimpleText(Any* value) {
   if (auto* text = dynamic_cast<Primitive<std::string>*>(value)) {
      return text->GetValue();
   }
   if (auto* uri = dynamic_cast<Primitive<Uri>*>(value)) {
      return uri->GetValue().GetText();
   }
   if (auto* typeName = dynamic_cast<Primitive<TypeName>*>(value)) {
      return typeName->GetValue().GetText();
   }
   if (auto* methodName = dynamic_cast<Primitive<MethodName>*>(value)) {
      return methodName->GetValue().GetText();
   }
   if (auto* path = dynamic_cast<Primitive<PropertyPath>*>(value)) {
      return path->GetValue().GetText();
   }
   // The dump quotes times and names; a cell shows the bare text.
   std::string text = DumpTextToString(value, DumpFlag::kSingleLine | DumpFlag::kNoTypeNames);
   if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
   }
   return text;
}

DebugBrowseRenderer::DebugBrowseRenderer(bool nalvaView, bool showObjectNames,
                                         const Version* version, DebugBrowseResolver resolver,
                                         Pelion::Service::Logger* logger, Pelion::Session* session,
                                         std::string homePath)
    : nalvaView(nalvaView), showObjectNames(showObjectNames), version(version),
      resolver(std::move(resolver)), logger(logger), session(session),
      homePath(std::move(homePath)) {}

std::string DebugBrowseRenderer::ViewSwitch() const {
   return nalvaView ? "&amp;nalva=1" : "";
}

std::string DebugBrowseRenderer::GetMappedName(const Type* type) const {
   if (nalvaView) {
      return type->GetName();
   }
   try {
      const Type* named = type;
      const bool array = type->GetKind() == Kind::kArray;
      if (array) {
         named = static_cast<const ArrayType*>(type)->GetElementType();
      }
      std::string name = named->GetWireName();
      if (named->GetKind() == Kind::kManagedObject) {
         name = "ManagedObjectReference:" + name;
      }
      return array ? name + "[]" : name;
   } catch (const Pelion::Exception&) {
      LogAt(logger.Get(), kLogVerbose, "Caught in GetMappedName for type: %1", type->GetName());
      return type->GetName();
   }
}

std::string DebugBrowseRenderer::GetNameStringFromMORef(const MoRef* reference) const {
   if (!showObjectNames) {
      return std::string();
   }
   Pelion::Ref<ManagedObject> object;
   try {
      if (!resolver(reference->GetId(), object) || !object) {
         return std::string();
      }
   } catch (const Pelion::Exception&) {
      LogAt(logger.Get(), kLogVerbose,
            "Caught in in GetNameStringFromMORef while resolving moid: %1", reference->GetId());
      return std::string();
   }
   ManagedProperty* property = object->GetType()->FindProperty("name");
   auto* provider = dynamic_cast<PropertyProvider*>(object.Get());
   if (property == nullptr || provider == nullptr) {
      return std::string();
   }
   try {
      Pelion::Ref<Any> value;
      provider->_FetchProperty(property, value);
      auto* text = CheckedCast<Primitive<std::string>>(value.Get());
      if (text == nullptr) {
         return std::string();
      }
      return " (" + text->GetValue() + ")";
   } catch (const Pelion::Exception&) {
      LogAt(logger.Get(), kLogVerbose, "Caught in in GetNameStringFromMORef while getting name: %1",
            reference->GetId());
      return std::string();
   }
}

std::string DebugBrowseRenderer::DataPathLink(MoRef* reference, const std::string& path,
                                              const std::string& name) const {
   const std::string prefix = path.empty() ? path : path + ".";
   return Pelion::FormatString("<a href=\"%1/?moid=%2&amp;doPath=%3%4\">%5</a>", homePath,
                               Pelion::Http::PercentEncode(reference->GetId()),
                               Pelion::Http::PercentEncode(prefix + name), ViewSwitch(),
                               Pelion::Http::EscapeHtml(name));
}

void DebugBrowseRenderer::RenderValue(const std::string& name, Type* type, Any* value,
                                      MoRef* reference, const std::string& path,
                                      const std::string& rowFormat, Pelion::Writer* writer,
                                      bool linkDataObjects, bool secret) const {
   std::string text = "Unset";
   const Type* shown = type;
   if (value != nullptr) {
      const int32_t kind = type->GetKind();
      if (kind == Kind::kAny) {
         RenderValue(name, value->GetType(), value, reference, path, rowFormat, writer,
                     linkDataObjects, secret);
         return;
      }
      if (kind == Kind::kString) {
         text = Pelion::Http::EscapeHtmlWithBreaks(DebugBrowseSimpleText(value));
      } else if (kind >= Kind::kBoolean && kind <= Kind::kEnum) {
         text = Pelion::Http::EscapeHtml(DebugBrowseSimpleText(value));
      } else if (kind == Kind::kManagedObject) {
         MoRef* target = CheckedCast<MoRef>(value);
         text = Pelion::FormatString(
             "<a href=\"%1/?moid=%2%3\">%4</a>%5", homePath,
             Pelion::Http::PercentEncode(target->GetId()), ViewSwitch(),
             Pelion::Http::EscapeHtml(target->GetId()),
             Pelion::Http::EscapeHtml(secret ? std::string() : GetNameStringFromMORef(target)));
         shown = target->GetManagedType();
      } else if (kind == Kind::kDataObject || kind == Kind::kFault) {
         if (linkDataObjects) {
            text = DataPathLink(reference, path, name);
         } else if (!secret) {
            const std::string prefix = path.empty() ? path : path + ".";
            text = RenderDataObjectTable(reference, value, prefix + name);
            shown = value->GetType();
         }
      } else if (kind == Kind::kArray && !secret) {
         Pelion::Ref<Pelion::StringWriter> cell = Pelion::NewStringWriter();
         RenderArray(name, static_cast<ArrayType*>(type)->GetElementType(), value, reference, path,
                     cell.Get(), linkDataObjects);
         text = cell->GetString();
      }
   }
   if (secret) {
      text = kDebugBrowseSecretText;
   }
   DebugBrowseWrite(writer, Pelion::FormatString(rowFormat.c_str(), GetMappedName(shown),
                                                 Pelion::Http::EscapeHtml(name), text));
}

void DebugBrowseRenderer::RenderDataObjectRows(MoRef* reference, Any* dataObject,
                                               const std::string& path, Pelion::Writer* writer,
                                               bool linkDataObjects) const {
   auto* type = static_cast<DataObjectType*>(CheckedCast<DataObject>(dataObject)->GetDataType());
   std::vector<DataProperty*> fields;
   type->GetProperties(fields);
   std::vector<DataProperty*> shown;
   for (DataProperty* field : fields) {
      if (Shows(field->IsVisibleIn(version))) {
         shown.push_back(field);
      }
   }
   if (!nalvaView) {
      std::stable_sort(shown.begin(), shown.end(), [](DataProperty* a, DataProperty* b) {
         return a->GetName() < b->GetName();
      });
   }
   for (DataProperty* field : shown) {
      Pelion::Ref<Any> value;
      field->GetValue(dataObject, value);
      RenderValue(field->GetName(), field->GetType(), value.Get(), reference, path,
                  DebugBrowseRow::kProperty, writer, linkDataObjects, field->IsSecret());
   }
}

std::string DebugBrowseRenderer::RenderDataObjectTable(MoRef* reference, Any* dataObject,
                                                       const std::string& path) const {
   Pelion::Ref<Pelion::StringWriter> table = Pelion::NewStringWriter();
   DebugBrowseWrite(table.Get(), DebugBrowseFragment::kDataObjectTableHead);
   RenderDataObjectRows(reference, dataObject, path, table.Get(), false);
   DebugBrowseWrite(table.Get(), "</table>");
   return table->GetString();
}

} // namespace Ostra
