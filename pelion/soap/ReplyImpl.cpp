// The SOAP reply: envelope head once, the body, the closing tags, faults.
#include "pelion/soap/ReplyImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "pelion/xml/XmlWriting.h"

#include <cstring>

namespace Pelion::Soap {
namespace {

// Wraps whatever the caller writes in one SOAP envelope. The first write puts out the head, Finish
// adds the closing tags and completes the response, and `headWritten` keeps the head from
// appearing twice. A fault may replace a reply already begun, as long as the HTTP response is not
// committed.
const char kBodyStart[] = "<soapenv:Body>\n";
const char kTail[] = "\n</soapenv:Body>\n</soapenv:Envelope>";

void WriteText(Http::Response* response, const std::string& text) {
   response->Write(text.data(), static_cast<int32_t>(text.size()));
}

} // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::string& GetEnvelopeHead() {
   static const std::string head =
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<soapenv:Envelope xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"\n"
       " xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
       " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\n"
       " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
   return head;
}

ReplyImpl::ReplyImpl(Http::Response* response) : response(response) {
   response->SetContentType("text/xml", "utf-8");
}

void ReplyImpl::WriteHead() {
   if (!headWritten) {
      headWritten = true;
      WriteText(response.Get(), GetEnvelopeHead() + kBodyStart);
   }
}

void ReplyImpl::Write(const void* data, int32_t length) {
   WriteHead();
   response->Write(data, length);
}

void ReplyImpl::Flush() {
   response->Flush();
}

// WriteHead comes first so that a reply without any content is still a complete envelope with an
// empty body.
void ReplyImpl::Finish(int32_t status) {
   WriteHead();
   WriteText(response.Get(), kTail);
   response->SetStatus(status);
   response->Complete();
}

void ReplyImpl::FinishResult() {
   Finish(200);
}

void ReplyImpl::FinishFault() {
   Finish(500);
}

void ReplyImpl::PrepareFault() {
   // The check precedes every change, so after a refusal the reply can still be finished as it
   // was.
   if (response->IsCommitted()) {
      throw IOException("Data already transmitted; cannot reset.");
   }
   response->Reset();
   response->SetStatus(500);
   response->SetContentType("text/xml", "utf-8");
   // The reset dropped the head with the rest, so the next write must emit it again.
   headWritten = false;
}

void ReplyImpl::PrepareFaultWithoutKeepAlive() {
   PrepareFault();
   response->SetKeepAlive(false);
}

void ReplyImpl::SendFault(const std::string& code, const std::string& faultString,
                          const std::string& detail) {
   PrepareFault();
   Ref<StringWriter> text;
   NewStringWriter(text);
   // Markup goes through `put` unescaped; the caller's strings go through WriteEscaped.
   auto put = [&](const char* literal) {
      text->Write(literal, static_cast<int32_t>(strlen(literal)));
   };
   put("<soapenv:Fault><faultcode>");
   Xml::WriteEscaped(*text, code);
   put("</faultcode><faultstring>");
   Xml::WriteEscaped(*text, faultString);
   put("</faultstring>");
   if (!detail.empty()) {
      put("<detail>");
      Xml::WriteEscaped(*text, detail);
      put("</detail>");
   }
   put("</soapenv:Fault>");
   Write(text->GetString().data(), static_cast<int32_t>(text->GetString().size()));
   FinishFault();
}

} // namespace Pelion::Soap
