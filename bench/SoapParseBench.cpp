// Parsing a 1 MB SOAP request holding an array of 10,000 data objects through the request
// handlers, against expat alone tokenizing the same bytes in the same chunks.
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/soapParse/ParseDocument.h"
#include "ostra/soapParse/RequestContextHandler.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Request builds the text once, and both benchmarks feed it in kChunk-sized pieces, copying each
// into the parser's own buffer before parsing it and ending with an empty final call.
// BM_SoapRequestParse hands the handlers slots that point at its locals and checks what was left
// there. BM_ExpatAlone registers nothing, so the gap between the two is the cost of the handlers
// and the objects they build. Both create and destroy their parser inside the timed loop.
constexpr size_t kChunk = 8172;
// An element comes to 117 to 120 bytes depending on the digits of its count, so 10,000 of them
// make about 1.2 million bytes.
constexpr int kElements = 10000;

// Store(_this, record with 10,000 parts, extra) in the test package's newest version.
const std::string& Request() {
   // Built on the first call and kept; both benchmarks call this before their loop, so building
   // the text is not timed.
   static const std::string text = [] {
      std::string t =
          "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
          "<Store xmlns=\"urn:sp\"><_this type=\"Widget\">widget-1</_this><record>";
      // The longest element takes 120 characters and a terminator, so none is cut; a cut one would
      // lose its closing tags and break the document.
      char part[160];
      for (int i = 0; i < kElements; ++i) {
         std::snprintf(part, sizeof part,
                       "<parts><name>part-%05d-abcdefghijklmnopqrstuvwxyz</name>"
                       "<count>%d</count><since>2024-01-01T00:00:00Z</since></parts>\n",
                       i, i);
         t += part;
      }
      t += "</record><extra>1</extra></Store></soapenv:Body></soapenv:Envelope>";
      return t;
   }();
   return text;
}

void BM_SoapRequestParse(benchmark::State& state) {
   Ostra::InitTypes();
   const std::string& text = Request();
   for (auto _ : state) {
      // The results are declared inside the loop so that nothing from the previous parse is left
      // in the slots. Their destruction is therefore timed too.
      std::map<std::string, std::string> versionUris;
      bool securitySeen = false;
      std::string methodNamespace;
      const Ostra::Version* version = nullptr;
      Pelion::Ref<Ostra::ManagedMethod> method;
      bool plainForm = false;
      Pelion::Ref<Ostra::MoRef> target;
      std::vector<Pelion::Ref<Ostra::Any>> arguments;
      Ostra::SoapParse::RequestParseSlots slots;
      slots.versionUris = &versionUris;
      slots.securitySeen = &securitySeen;
      slots.methodNamespace = &methodNamespace;
      // The version is looked up by a fixed name and stored in the same variable that
      // slots.version points at; a failed lookup is reported as false.
      slots.resolveVersion = [&] {
         version = Ostra::FindNamespaceVersion("sp");
         return version != nullptr;
      };
      slots.version = &version;
      slots.method = &method;
      slots.plainForm = &plainForm;
      slots.target = &target;
      slots.arguments = &arguments;
      Ostra::SoapParse::ParseDocument document(kChunk, 100, 500000);
      Ostra::SoapParse::RequestContextHandler root(slots);
      document.PushHandler(&root);
      std::string error;
      bool ok = true;
      for (size_t at = 0; ok && at < text.size(); at += kChunk) {
         // The last piece is whatever remains: 10,000 bytes would go as 8172 and then 1828.
         const size_t n = std::min(kChunk, text.size() - at);
         std::memcpy(document.GetBuffer(), text.data() + at, n);
         ok = document.ParseBuffer(static_cast<int32_t>(n), false, error);
      }
      ok = ok && document.ParseBuffer(0, true, error);
      // A parse that succeeds but leaves a number of arguments other than five is refused as well,
      // as its time would describe different work.
      if (!ok || arguments.size() != 5) {
         state.SkipWithError(error.c_str());
         // SkipWithError does not leave the loop by itself, so the break is needed.
         break;
      }
      benchmark::DoNotOptimize(arguments.data());
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SoapRequestParse)->Unit(benchmark::kMillisecond);

// Expat with no handlers at all: the floor any SAX consumer stands on.
void BM_ExpatAlone(benchmark::State& state) {
   const std::string& text = Request();
   for (auto _ : state) {
      XML_Parser parser = XML_ParserCreate(nullptr);
      bool ok = true;
      for (size_t at = 0; ok && at < text.size(); at += kChunk) {
         const size_t n = std::min(kChunk, text.size() - at);
         std::memcpy(XML_GetBuffer(parser, static_cast<int>(kChunk)), text.data() + at, n);
         ok = XML_ParseBuffer(parser, static_cast<int>(n), 0) != XML_STATUS_ERROR;
      }
      // The empty final call makes expat report a document that ends early, which the calls before
      // it accept as merely incomplete.
      ok = ok && XML_ParseBuffer(parser, 0, 1) != XML_STATUS_ERROR;
      // Freed before the result is looked at, so the failure path releases the parser too.
      XML_ParserFree(parser);
      if (!ok) {
         state.SkipWithError("expat refused the request");
         break;
      }
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpatAlone)->Unit(benchmark::kMillisecond);

} // namespace
