// The SOAP reply of one HTTP request.
#pragma once

#include "pelion/core/Writer.h"

#include <string>

namespace Pelion::Soap {

// Writing first emits, once, the envelope head and "<soapenv:Body>\n", then the bytes. Used
// by one thread at a time; the reply may be finished from another thread than the one that
// got it.
class Reply : public virtual Writer {
public:
   // Emits the head if nothing was written yet, then "\n</soapenv:Body>\n" and
   // "</soapenv:Envelope>", and completes the HTTP response with status 200.
   virtual void FinishResult() = 0;
   // The same with status 500.
   virtual void FinishFault() = 0;
   // Resets the HTTP response to status 500 and content type text/xml with charset utf-8, and
   // forgets that the head was written. IOException "Data already transmitted; cannot
   // reset." once response bytes went out.
   virtual void PrepareFault() = 0;
   // The same, and the connection closes after the reply.
   virtual void PrepareFaultWithoutKeepAlive() = 0;
   // Prepares for a fault and sends "<soapenv:Fault>" with the code, the fault string and,
   // when not empty, the detail as escaped text, finished as a fault.
   virtual void SendFault(const std::string& code, const std::string& faultString,
                          const std::string& detail) = 0;
};

// "<?xml ...?>\n" and the envelope start tag with its four namespace declarations: the 276
// bytes every envelope starts with.
const std::string& GetEnvelopeHead();

} // namespace Pelion::Soap
