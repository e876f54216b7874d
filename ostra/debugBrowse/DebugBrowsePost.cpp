// Method invocation: the POST of a method form, its nonce check, its arguments and dispatch.
#include "ostra/Activation.h"
#include "ostra/ArrayType.h"
#include "ostra/FaultThrow.h"
#include "ostra/MethodFault.h"
#include "ostra/SoapVisitor.h"
#include "ostra/debugBrowse/DebugActivationResponse.h"
#include "ostra/debugBrowse/DebugBrowseAdapterImpl.h"
#include "ostra/debugBrowse/DebugBrowseMethodPage.h"
#include "ostra/debugBrowse/DebugBrowseNonce.h"
#include "ostra/debugBrowse/DebugBrowsePageHead.h"
#include "ostra/nalva/fault/InvalidArgument.h"
#include "ostra/property/CurrentActivation.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/http/HttpText.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/XMLHandler.h"
#include "pelion/xml/XMLParseException.h"
#include "pelion/xml/XMLParser.h"
#include "pelion/xml/XmlNavigation.h"

namespace Ostra {

namespace {

constexpr int32_t kBodyPiece = 512;
constexpr int32_t kForgeryStatus = 403;

const char* const kForgeryPage =
    "<h1>403: Forbidden</h1><h3>Possible XSRF (Cross-Site Request Forgery) detected.</h3>If you "
    "believe you have received this in error, follow the link <a href=\"%1\">here</a>, and "
    "resubmit your request.  If you continue to receive this error, please be sure you have "
    "cookies enabled.";

// The value of one parameter from its form text.
Pelion::Ref<Any> ReadArgument(const DataField* parameter, const std::string& text,
                              const Version* version, Pelion::Xml::XMLParser* parser) {
   const std::string& name = parameter->GetName();
   std::string xml = text;
   if (IsSimpleParameter(parameter) && !parameter->IsArray()) {
      xml = Pelion::FormatString("<%1>%2</%1>", name, text);
   }
   xml = Pelion::FormatString("<root>%1</root>", xml);
   try {
      Pelion::Ref<Pelion::Object> parsed;
      // Form text is outside input: no document type, no entities of its own.
      parser->ParseString(xml, true, parsed);
      auto* document = dynamic_cast<Pelion::Xml::Document*>(parsed.Get());
      Pelion::Xml::ElementNode* element =
          document != nullptr ? Pelion::Xml::GetFirstChildElement(document->GetRootElement())
                              : nullptr;
      if (element == nullptr) {
         ThrowInvalidArgument(name);
      }
      Pelion::Ref<Any> value;
      SoapDeserialize(version, element, parameter->GetType(), false, nullptr, value);
      return value;
   } catch (const Pelion::Xml::XMLParseException&) {
      ThrowInvalidArgument(name);
   }
}

} // namespace

void DebugBrowseAdapterImpl::BuildArguments(ManagedMethod* method, const FormValues& form,
                                            const Version* version,
                                            std::vector<Pelion::Ref<Any>>& out) {
   out.clear();
   Pelion::Ref<Pelion::Xml::XMLHandler> handler;
   Pelion::Xml::CreateXMLDocHandler(handler);
   Pelion::Ref<Pelion::Xml::XMLParser> parser;
   Pelion::Xml::CreateXMLParser(handler.Get(), parser);
   for (const DataField* parameter : method->GetParameters()) {
      auto field = form.find(parameter->GetName());
      if (field == form.end() || field->second.empty()) {
         if (!parameter->IsOptional()) {
            ThrowInvalidArgument(parameter->GetName());
         }
         Pelion::Ref<Any> none;
         if (parameter->GetType()->GetKind() == Kind::kArray) {
            static_cast<ArrayType*>(parameter->GetType())->CreateArray(none);
         }
         out.push_back(none);
         continue;
      }
      out.push_back(ReadArgument(parameter, field->second, version, parser.Get()));
   }
}

bool DebugBrowseAdapterImpl::ReadBody(Pelion::Http::Request* request,
                                      Pelion::Http::Response* response, std::string& body) const {
   const int64_t limit = maxPostRequestSizeKB * 1024;
   char piece[kBodyPiece];
   int32_t count;
   while ((count = request->Read(piece, kBodyPiece)) > 0) {
      body.append(piece, static_cast<size_t>(count));
      if (static_cast<int64_t>(body.size()) > limit) {
         response->SendError(400);
         return false;
      }
   }
   return true;
}

void DebugBrowseAdapterImpl::RefuseForgery(const DebugBrowseUrl& url,
                                           Pelion::Http::Response* response) const {
   const std::string link = Pelion::FormatString(
       "%1/?moid=%2&amp;method=%3%4", homePath, Pelion::Http::PercentEncode(url.moid),
       Pelion::Http::PercentEncode(url.method), url.nalvaView ? "&amp;nalva=1" : "");
   response->SetContentType("text/html", "");
   response->SendWithReason(kForgeryStatus, "Forbidden: Possible Cross-Site Request Forgery",
                            Pelion::FormatString(kForgeryPage, link));
}

void DebugBrowseAdapterImpl::HandlePost(Pelion::Http::Request* request,
                                        Pelion::Http::Response* response) {
   Pelion::Ref<Pelion::Session> session = TakeSession(request, response);
   if (!session) {
      return;
   }
   Pelion::Ref<Activation> scopeActivation(
       new Activation(nullptr, nullptr, {}, session.Get(), nullptr, nullptr, version, nullptr, 0));
   ActivationScope scope(scopeActivation.Get(), GetCurrentActivation());
   if (!Authenticate(request, response, session.Get())) {
      return;
   }
   const DebugBrowseUrl url = ParseUrl(request->GetUri());
   Pelion::Ref<ManagedObject> object;
   if (!ResolveObject(url.moid, object)) {
      response->SendError(404);
      return;
   }
   Pelion::Ref<ManagedMethod> method = object->GetType()->FindMember(url.method);
   if (!method || method->GetProperty() != nullptr) {
      response->SendError(404);
      return;
   }
   std::string body;
   if (!ReadBody(request, response, body)) {
      return;
   }
   FormValues form;
   Pelion::Http::ParseQueryString(body, form);
   Pelion::Ref<DebugBrowseRenderer> renderer = MakeRenderer(url.nalvaView, session.Get());
   auto nonce = form.find(kDebugBrowseNonceField);
   if (nonce == form.end() || nonce->second != GetDebugBrowseNonce(session.Get())) {
      RefuseForgery(url, response);
      return;
   }
   Pelion::Ref<MethodFault> fault;
   try {
      std::vector<Pelion::Ref<Any>> arguments;
      BuildArguments(method.Get(), form, version, arguments);
      Pelion::Ref<DebugActivationResponse> sink(new DebugActivationResponse(
          object->GetMoRef(), method.Get(), response, renderer.Get(), form));
      Pelion::Ref<Activation> invocation(new Activation(object->GetMoRef(), method.Get(), arguments,
                                                        session.Get(), nullptr, sink.Get(), version,
                                                        nullptr, 0));
      adapterServer->Dispatch(invocation.Get());
      return;
   } catch (const MethodFault::Exception& e) {
      fault = e.GetFault();
   } catch (const Pelion::Exception& e) {
      fault = CreateSystemError(e.what());
   }
   response->SetContentType("text/html; charset=utf-8", "");
   WriteDebugBrowseHead(response);
   WriteMethodPage(*renderer, object->GetMoRef(), method.Get(), fault.Get(), response, &form);
   WriteDebugBrowseTail(response);
   response->Complete();
}

} // namespace Ostra
