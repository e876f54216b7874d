// The incremental read of a response body through the response handlers.
#include "ostra/soapParse/ResponseParser.h"

#include "ostra/soapParse/ResponseEnvelopeHandlers.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Reader.h"

#include <new>

namespace Ostra::SoapParse {

namespace {

// Pulls the response body from the reader piece by piece and pushes it through the parse document,
// whose root handler leaves the value in `result`. Bytes are read straight into the document's
// buffer and then parsed by count, so each read needs GetBuffer before it and ParseBuffer after
// it. The depth and element limits are handed to the document, while the total size is counted
// here.
constexpr int32_t kChunkSize = 8172;

} // namespace

ResponseParser::ResponseParser(const ResponseLimits& limits)
    : document(kChunkSize, limits.maxDepth, limits.maxElements), maxDocSize(limits.maxDocSize) {}

bool ParseResponse(ResponseParser& parser, Pelion::Reader& body, ManagedMethod* method,
                   const Version* version, Pelion::Ref<Any>& result, std::string& error,
                   bool asPlainCall) {
   result = nullptr;
   ResponseContextHandler root({version, method, &result, &parser.unsetFields, asPlainCall});
   parser.document.PushHandler(&root);
   int64_t total = 0;
   for (;;) {
      void* buffer = parser.document.GetBuffer();
      if (buffer == nullptr) {
         throw std::bad_alloc();
      }
      int32_t count = 0;
      try {
         do {
            count = body.Read(buffer, kChunkSize);
         } while (count == 0);
      } catch (const Pelion::Exception& e) {
         Pelion::FormatInto(error, "\nUnexpected exception reading HTTP response body: %1", e);
         parser.document.Cancel(error);
         return false;
      } catch (...) {
         error.append("\nUnknown exception reading HTTP response body");
         parser.document.Cancel(error);
         return false;
      }
      if (count < 0) {
         // The end of the body is passed on as a final piece of 0 bytes, which is what makes a
         // body cut off inside an element fail.
         return parser.document.ParseBuffer(0, true, error);
      }
      total += count;
      // Checked before parsing, so the piece that crosses the limit is never parsed; a body of
      // exactly maxDocSize bytes passes.
      if (parser.maxDocSize > 0 && total > parser.maxDocSize) {
         Pelion::FormatInto(error, "length of HTTP response body exceeds configured maximum %1",
                            parser.maxDocSize);
         parser.document.Cancel(error);
         return false;
      }
      if (!parser.document.ParseBuffer(count, false, error)) {
         return false;
      }
   }
}

} // namespace Ostra::SoapParse
