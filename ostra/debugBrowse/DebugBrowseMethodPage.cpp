// The method page and the templates of its inputs.
#include "ostra/debugBrowse/DebugBrowseMethodPage.h"

#include "ostra/ArrayType.h"
#include "ostra/DataObject.h"
#include "ostra/SerializeVisitor.h"
#include "ostra/SoapVisitor.h"
#include "ostra/debugBrowse/DebugBrowseAdapterImpl.h"
#include "ostra/debugBrowse/DebugBrowseFragments.h"
#include "ostra/debugBrowse/DebugBrowseNonce.h"
#include "ostra/debugBrowse/DebugBrowseSample.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/StringWriter.h"
#include "pelion/http/HttpText.h"

namespace Ostra {

bool IsSimpleParameter(const DataField* parameter) {
   const Type* type = parameter->GetType();
   if (type->GetKind() == Kind::kArray) {
      type = static_cast<const ArrayType*>(type)->GetElementType();
   }
   const int32_t kind = type->GetKind();
   return kind >= Kind::kBoolean && kind <= Kind::kEnum;
}

std::string GetMethodDisplayName(const DebugBrowseRenderer& renderer, const ManagedMethod* method) {
   return renderer.IsNalvaView() ? method->GetName() : method->GetWireName();
}

std::string GetParameterTemplate(const DebugBrowseRenderer& renderer, const DataField* parameter) {
   if (IsSimpleParameter(parameter)) {
      return std::string();
   }
   Pelion::Ref<Any> sample;
   MakeSampleValue(parameter->GetType(), 0, sample);
   if (!sample) {
      return std::string();
   }
   Pelion::Ref<Pelion::StringWriter> text = Pelion::NewStringWriter();
   SoapSerializationVisitor visitor(
       text.Get(), renderer.GetVersion(), nullptr, parameter->GetName().c_str(),
       SoapOption::kWrapFaults | SoapOption::kIndent | SoapOption::kComments);
   Serialize(parameter, sample.Get(), visitor, 0);
   return text->GetString();
}

void WriteInvocationResult(const DebugBrowseRenderer& renderer, MoRef* object, Any* result,
                           Pelion::Writer* writer) {
   if (result == nullptr) {
      return;
   }
   DebugBrowseWrite(
       writer,
       Pelion::FormatString("<p class=\"table-title\">Method Invocation Result: %1</p>",
                            Pelion::Http::EscapeHtml(renderer.GetMappedName(result->GetType()))));
   if (dynamic_cast<DataObject*>(result) != nullptr) {
      DebugBrowseWrite(writer, renderer.RenderDataObjectTable(object, result, ""));
      return;
   }
   // A plain value, an array or a reference: one row of its own type.
   DebugBrowseWrite(writer, DebugBrowseFragment::kDataObjectTableHead);
   renderer.RenderValue("Return value", result->GetType(), result, object, "",
                        DebugBrowseRow::kProperty, writer, false, false);
   DebugBrowseWrite(writer, "</table>");
}

void WriteMethodPage(const DebugBrowseRenderer& renderer, MoRef* object, ManagedMethod* method,
                     Any* result, Pelion::Writer* writer,
                     const std::map<std::string, std::string>* formValues) {
   if (object == nullptr || method == nullptr) {
      return;
   }
   const DataField* resultField = method->GetResult();
   const std::string returnType =
       resultField != nullptr ? renderer.GetMappedName(resultField->GetType()) : "void";
   const std::string display = Pelion::Http::EscapeHtml(GetMethodDisplayName(renderer, method));
   DebugBrowseWrite(
       writer,
       Pelion::FormatString(
           "<table><tbody><tr class=\"title\"><td colspan=\"3\"><span class=\"object\">Managed "
           "Object Type: <strong>%1</strong></span><br /><span class=\"property\">Managed Object "
           "ID: <strong>%2</strong></span><br /><span class=\"property\">Method: "
           "<strong>%3</strong></span></td></tr></tbody></table><br /><h1>%4 %3</h1>",
           Pelion::Http::EscapeHtml(renderer.GetMappedName(object->GetManagedType())),
           Pelion::Http::EscapeHtml(object->GetId()), display,
           Pelion::Http::EscapeHtml(returnType)));
   std::string rows;
   for (const DataField* parameter : method->GetParameters()) {
      if (!renderer.Shows(parameter->IsVisibleIn(renderer.GetVersion()))) {
         continue;
      }
      std::string text;
      auto submitted = formValues != nullptr ? formValues->find(parameter->GetName())
                                             : std::map<std::string, std::string>::const_iterator();
      if (parameter->IsSecret()) {
         // A submitted secret is not sent back to the browser with the answer page.
         text = "";
      } else if (formValues != nullptr && submitted != formValues->end()) {
         text = submitted->second;
      } else {
         text = GetParameterTemplate(renderer, parameter);
      }
      text = Pelion::Http::EscapeHtml(text);
      const std::string name = Pelion::Http::EscapeHtml(parameter->GetName());
      const std::string input =
          IsSimpleParameter(parameter) && !parameter->IsArray()
              ? Pelion::FormatString("<input name=\"%1\" value=\"%2\" type=\"text\" />", name, text)
              : Pelion::FormatString("<textarea cols=\"10\" rows=\"5\" name=\"%1\">%2</textarea>",
                                     name, text);
      rows += Pelion::FormatString(
          "<tr><td class=\"c1\" nowrap=\"nowrap\"><strong>%1</strong> (%2)</td><td class=\"c2\" "
          "nowrap=\"nowrap\">%3</td><td>%4</td></tr>",
          name, parameter->IsOptional() ? "optional" : "required",
          Pelion::Http::EscapeHtml(renderer.GetMappedName(parameter->GetType())), input);
   }
   const std::string action = Pelion::FormatString(
       "%1/?moid=%2&amp;method=%3%4", renderer.GetHomePath(),
       Pelion::Http::PercentEncode(object->GetId()), method->GetName(), renderer.ViewSwitch());
   DebugBrowseWrite(
       writer,
       Pelion::FormatString(
           "<form name=\"method\" action=\"%1\" method=\"post\"><input name=\"%3\" "
           "type=\"hidden\" value=\"%4\"><p class=\"table-title\">Parameters</p><table "
           "cellspacing=\"0\"><tr><th>Name</th><th>Type</th><th>Value</th></tr>%2<tr><td "
           "colspan=\"3\"></td></tr></table></form><br /><table><tr><td class=\"c1\" "
           "align=\"right\"><a href=\"javascript:invokeMethod()\">Invoke Method</a></td></tr>"
           "</table>",
           action, rows, kDebugBrowseNonceField,
           Pelion::Http::EscapeHtml(GetDebugBrowseNonce(renderer.GetSession()))));
   DebugBrowseWrite(writer, "<br />");
   WriteInvocationResult(renderer, object, result, writer);
}

} // namespace Ostra
