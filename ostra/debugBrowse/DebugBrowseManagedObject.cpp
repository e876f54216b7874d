// The renderer's managed objects: their property rows and their methods table.
#include "ostra/LogAt.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/debugBrowse/DebugBrowseEscape.h"
#include "ostra/debugBrowse/DebugBrowseRenderer.h"
#include "ostra/property/PropertyProvider.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/http/HttpText.h"

#include <algorithm>
#include <vector>

namespace Ostra {

namespace {

// Where it lands the text is first a script string, then an attribute value.
std::string ScriptArgument(const std::string& text) {
   return Pelion::Http::EscapeHtml(DebugBrowseScriptString(text));
}

} // namespace

void DebugBrowseRenderer::RenderManagedObject(
    ManagedObject* object, Pelion::Writer* writer,
    std::map<std::string, Pelion::Ref<Any>>& collected) const {
   ManagedObjectType* type = object->GetType();
   MoRef* reference = object->GetMoRef();
   std::vector<ManagedProperty*> all;
   type->GetProperties(all);
   std::vector<ManagedProperty*> properties;
   for (ManagedProperty* property : all) {
      if (Shows(property->IsVisibleIn(version))) {
         properties.push_back(property);
      }
   }
   if (!nalvaView) {
      std::stable_sort(
          properties.begin(), properties.end(),
          [](ManagedProperty* a, ManagedProperty* b) { return a->GetName() < b->GetName(); });
   }
   auto* provider = dynamic_cast<PropertyProvider*>(object);
   for (ManagedProperty* property : properties) {
      Pelion::Ref<Any> value;
      if (provider != nullptr) {
         try {
            provider->ReadPropertyPath(property->GetName(), false, nullptr, false, value);
         } catch (const Pelion::Exception& e) {
            LogAt(logger.Get(), Pelion::Service::kLogInfo, "_FetchPropertyPath %1 exception %2",
                  property->GetName(), e);
            value = nullptr;
         }
      }
      // A secret value is neither shown nor kept for the hidden data area.
      collected[property->GetName()] = property->IsSecret() ? nullptr : value;
      RenderValue(property->GetName(), property->GetType(), value.Get(), reference, "",
                  DebugBrowseRow::kProperty, writer, true, property->IsSecret());
   }
   DebugBrowseWrite(writer, "</table><br /><p class=\"table-title\">Methods</p><table>  <tr>     "
                            "<th>Return Type</th>     <th>Name</th>  </tr>");
   std::vector<ManagedMethod*> allMethods;
   type->GetMethods(allMethods, true);
   std::vector<ManagedMethod*> methods;
   for (ManagedMethod* method : allMethods) {
      if (nalvaView || (method->IsVisibleIn(version) && !method->HasFlag8())) {
         methods.push_back(method);
      }
   }
   std::stable_sort(methods.begin(), methods.end(),
                    [](ManagedMethod* a, ManagedMethod* b) { return a->GetName() < b->GetName(); });
   for (ManagedMethod* method : methods) {
      const DataField* result = method->GetResult();
      const std::string returnType = result != nullptr ? GetMappedName(result->GetType()) : "void";
      const std::string& display = nalvaView ? method->GetName() : method->GetWireName();
      const std::string link = Pelion::FormatString(
          "<a href=\"javascript:openMethodInvocationWindow('%1','%2','%3', %4)\">%5</a>",
          ScriptArgument(homePath), ScriptArgument(reference->GetId()),
          ScriptArgument(method->GetName()), nalvaView ? "true" : "false",
          Pelion::Http::EscapeHtml(display));
      DebugBrowseWrite(writer, Pelion::FormatString("<tr><td class=\"c1\" nowrap=\"nowrap\">%1</td>"
                                                    "<td nowrap=\"nowrap\">%2</td></tr>",
                                                    Pelion::Http::EscapeHtml(returnType), link));
   }
}

} // namespace Ostra
