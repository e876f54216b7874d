// The home, object and data-path pages, and the hidden data areas behind them.
#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/LogAt.h"
#include "ostra/SerializeVisitor.h"
#include "ostra/SoapVisitor.h"
#include "ostra/debugBrowse/DebugBrowseAdapterImpl.h"
#include "ostra/debugBrowse/DebugBrowseFragments.h"
#include "ostra/debugBrowse/DebugBrowseMethodPage.h"
#include "ostra/debugBrowse/DebugBrowsePageHead.h"
#include "ostra/debugBrowse/DebugBrowseSecrets.h"
#include "ostra/property/PropertyProvider.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/StringWriter.h"
#include "pelion/http/HttpText.h"

namespace Ostra {

namespace {

const char* const kManagedObjectHeader =
    "<table cellspacing=\"0\" cellpadding=\"0\" border=\"0\"\n id=\"header-table\">\n"
    "<tbody>\n<tr>\n"
    " <td class=\"header-cont\">\n  <span class=\"nav-button\"\n   onclick=\"location='%1';\">"
    "Home</span>\n </td>\n"
    " <td align=\"right\" width=\"100%%\" class=\"header-cont\">\n"
    "  <span class=\"nav-button logout-button\"\n   onclick=\"location='%4/logout';\">Logout"
    "</span>\n </td>\n"
    "</tr>\n<tr>\n"
    " <table summary=\"Table of properties for this Managed Object\">\n"
    "  <tr class=\"title\">\n   <td colspan=\"3\">\n"
    "    <span class=\"object\">Managed Object Type: <strong>%2</strong></span><br />\n"
    "    <span class=\"property\">Managed Object ID: <strong>%3</strong></span><br />\n"
    "    <span class=\"property\">&nbsp;</span>\n"
    "   </td>\n  </tr>\n </table>\n"
    "</tr>\n</tbody>\n</table>\n\n"
    "<p class=\"table-title\">Properties</p>\n<table>\n"
    " <tr>\n  <th>Name</th>\n  <th>Type</th>\n  <th>Value</th>\n </tr>\n";

const char* const kDataObjectHeader =
    "<span class=\"nav-button\" onclick=\"location='%1';\">Home</span> "
    "<span class=\"nav-button logout-button\" onclick=\"location='%5/logout';\"> Logout </span> "
    "<table summary=\"Table of properties for this Data Object\"> <tr class=\"title\"> "
    "<td colspan=\"3\"> <span class=\"object\">Data Object Type: <strong>%2</strong></span><br/> "
    "<span class=\"property\">Parent Managed Object ID: <strong>%3</strong></span><br/> "
    "<span class=\"property\">Property Path: <strong>%4</strong></span> </td> </tr> </table> "
    "<p class=\"table-title\">Properties</p> <table> <tr> <th>Name</th> <th>Type</th> "
    "<th>Value</th> </tr>";

// Writes the value as a SOAP element named `name`, its secret fields left unset.
void WriteDataElement(const std::string& name, Any* value, const Version* version,
                      Pelion::Writer* writer) {
   Pelion::Ref<Any> safe = CopyWithoutSecrets(value);
   SoapSerializationVisitor visitor(writer, version, nullptr, name.c_str(), 0);
   Serialize(safe.Get(), visitor, 0);
}

void WriteDataAreaStart(Pelion::Writer* writer) {
   DebugBrowseWrite(writer, "<textarea style=\"visibility:hidden;\">\n<xml id=\"objData\">\n"
                            "<object>\n");
}

void WriteDataAreaEnd(Pelion::Writer* writer) {
   DebugBrowseWrite(writer, "</object>\n</xml>\n</textarea>");
}

} // namespace

void DebugBrowseAdapterImpl::WriteManagedObjectHeader(DebugBrowseRenderer& renderer,
                                                      ManagedObject* object,
                                                      Pelion::Writer* writer) const {
   DebugBrowseWrite(writer, Pelion::FormatString(
                                kManagedObjectHeader, HomeLink(renderer),
                                Pelion::Http::EscapeHtml(renderer.GetMappedName(object->GetType())),
                                Pelion::Http::EscapeHtml(object->GetMoRef()->GetId()), homePath));
}

void DebugBrowseAdapterImpl::WriteObjectData(
    const std::map<std::string, Pelion::Ref<Any>>& collected, Pelion::Writer* writer) const {
   if (collected.empty()) {
      return;
   }
   WriteDataAreaStart(writer);
   for (const auto& [name, value] : collected) {
      if (value) {
         WriteDataElement(name, value.Get(), version, writer);
      }
   }
   WriteDataAreaEnd(writer);
}

void DebugBrowseAdapterImpl::WriteDataObjectData(Any* value, Pelion::Writer* writer) const {
   WriteDataAreaStart(writer);
   WriteDataElement("dataObject", value, version, writer);
   WriteDataAreaEnd(writer);
}

void DebugBrowseAdapterImpl::WriteHomePage(DebugBrowseRenderer& renderer,
                                           Pelion::Http::Response* response) const {
   response->SetContentType("text/html", "utf-8");
   WriteDebugBrowseHead(response);
   std::map<std::string, Pelion::Ref<Any>> collected;
   for (const Pelion::Ref<MoRef>& root : roots) {
      Pelion::Ref<ManagedObject> object;
      if (!ResolveObject(root->GetId(), object)) {
         // The roots live as long as the process; one that is gone is left out of the page.
         LogAt(logger.Get(), Pelion::Service::kLogVerbose, "MO %1 not found, left out",
               root->GetId());
         continue;
      }
      LogAt(logger.Get(), Pelion::Service::kLogVerbose, "MO %1: typeName: %2, homeUrl: %3",
            root->GetId(), renderer.GetMappedName(object->GetType()), HomeLink(renderer));
      WriteManagedObjectHeader(renderer, object.Get(), response);
      renderer.RenderManagedObject(object.Get(), response, collected);
      DebugBrowseWrite(response, "</table><br />");
   }
   if (!renderer.IsNalvaView()) {
      WriteObjectData(collected, response);
   }
   WriteDebugBrowseTail(response);
   response->Complete();
}

void DebugBrowseAdapterImpl::WriteObjectPage(DebugBrowseRenderer& renderer, ManagedObject* object,
                                             Pelion::Http::Response* response) const {
   WriteManagedObjectHeader(renderer, object, response);
   std::map<std::string, Pelion::Ref<Any>> collected;
   renderer.RenderManagedObject(object, response, collected);
   DebugBrowseWrite(response, "</table>");
   if (!renderer.IsNalvaView()) {
      WriteObjectData(collected, response);
   }
   WriteDebugBrowseTail(response);
   response->Complete();
}

void DebugBrowseAdapterImpl::WriteDataPathPage(DebugBrowseRenderer& renderer, ManagedObject* object,
                                               const std::string& path,
                                               Pelion::Http::Response* response) const {
   auto* provider = dynamic_cast<PropertyProvider*>(object);
   Pelion::Ref<Any> value;
   try {
      // A path that does not resolve, or one the caller may not read, has no page.
      if (provider == nullptr || !provider->ReadPropertyPath(path, false, nullptr, false, value)) {
         response->SendError(500);
         return;
      }
   } catch (const Pelion::Exception& e) {
      LogAt(logger.Get(), Pelion::Service::kLogVerbose, "Reading %1 of %2 failed: %3", path,
            object->GetMoRef()->GetId(), e);
      response->SendError(500);
      return;
   }
   MoRef* reference = object->GetMoRef();
   Pelion::Ref<Pelion::StringWriter> page = Pelion::NewStringWriter();
   try {
      // Built aside so that a value of the wrong class answers 500 without half a page.
      const std::string typeName = value ? renderer.GetMappedName(value->GetType()) : "";
      DebugBrowseWrite(page.Get(),
                       Pelion::FormatString(kDataObjectHeader, HomeLink(renderer),
                                            Pelion::Http::EscapeHtml(typeName),
                                            Pelion::Http::EscapeHtml(reference->GetId()),
                                            Pelion::Http::EscapeHtml(path), homePath));
      if (value && value->GetType()->GetKind() == Kind::kArray) {
         const auto& elements = CheckedCast<DataArrayBase>(value.Get())->GetElements();
         for (size_t i = 0; i < elements.size(); ++i) {
            Any* element = elements[i].Get();
            const std::string cell = element != nullptr
                                         ? renderer.RenderDataObjectTable(reference, element, path)
                                         : std::string("Unset");
            DebugBrowseWrite(
                page.Get(),
                Pelion::FormatString(DebugBrowseRow::kProperty,
                                     element != nullptr ? renderer.GetMappedName(element->GetType())
                                                        : "",
                                     Pelion::FormatString("[%1]", static_cast<int64_t>(i)), cell));
         }
      } else if (value) {
         renderer.RenderDataObjectRows(reference, value.Get(), path, page.Get(), true);
      }
   } catch (const Pelion::TypeMismatchException&) {
      response->SendError(500);
      return;
   }
   DebugBrowseWrite(response, page->GetString());
   DebugBrowseWrite(response, "</table>");
   if (!renderer.IsNalvaView() && value) {
      WriteDataObjectData(value.Get(), response);
   }
   WriteDebugBrowseTail(response);
   response->Complete();
}

void DebugBrowseAdapterImpl::WriteMethodPageFor(DebugBrowseRenderer& renderer,
                                                ManagedObject* object, const std::string& method,
                                                Pelion::Writer* writer) const {
   Pelion::Ref<ManagedMethod> found = object->GetType()->FindMember(method);
   if (found && found->GetProperty() == nullptr) {
      WriteMethodPage(renderer, object->GetMoRef(), found.Get(), nullptr, writer, nullptr);
   }
}

} // namespace Ostra
