// The SOAP reply over an HTTP response.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/http/Response.h"
#include "pelion/soap/Reply.h"

namespace Pelion::Soap {

class ReplyImpl : public Reply, public ObjectImpl {
public:
   // Sets the content type text/xml with charset utf-8.
   explicit ReplyImpl(Http::Response* response);

   void Write(const void* data, int32_t length) override;
   void Close() override {}
   // Sends what is buffered so far (the response goes out chunked from then on).
   void Flush() override;
   void FinishResult() override;
   void FinishFault() override;
   void PrepareFault() override;
   void PrepareFaultWithoutKeepAlive() override;
   void SendFault(const std::string& code, const std::string& faultString,
                  const std::string& detail) override;

private:
   void WriteHead();
   void Finish(int32_t status);

   const Ref<Http::Response> response;
   bool headWritten = false;
};

} // namespace Pelion::Soap
