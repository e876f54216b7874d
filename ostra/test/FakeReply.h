// A SOAP reply that records what is written to it; bytes count as sent once flushed.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/soap/Reply.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace Ostra::Testing {

// Collects written bytes in body and turns the two Finish calls into a status of 200 or 500.
// Preparing a fault throws away what was written so far, which is possible only until Flush marks
// the reply as sent. The mutex covers body and status, which are read through Body and Status.
class FakeReply : public Pelion::Soap::Reply, public Pelion::ObjectImpl {
public:
   // Appends by length, so zero bytes are kept. The length must not be negative, because it is
   // cast to an unsigned size.
   void Write(const void* data, int32_t length) override {
      std::lock_guard<std::mutex> hold(mutex);
      body.append(static_cast<const char*>(data), static_cast<size_t>(length));
   }
   void Close() override {}
   void Flush() override { sent = true; }
   void FinishResult() override { Finish(200); }
   void FinishFault() override { Finish(500); }
   void PrepareFault() override {
      // Checked before anything is touched, so a refused call leaves the body as it was.
      if (sent) {
         throw Pelion::IOException("Data already transmitted; cannot reset.");
      }
      std::lock_guard<std::mutex> hold(mutex);
      body.clear();
      prepared = true;
   }
   void PrepareFaultWithoutKeepAlive() override {
      // If this throws, keepAlive keeps its value.
      PrepareFault();
      keepAlive = false;
   }
   // The codes and string of faults sent without a response sink.
   void SendFault(const std::string& code, const std::string& faultString,
                  const std::string&) override {
      // PrepareFault and FinishFault take the mutex themselves and std::mutex is not recursive, so
      // it is held only for the assignment between them.
      PrepareFault();
      {
         std::lock_guard<std::mutex> hold(mutex);
         body = code + ": " + faultString;
      }
      FinishFault();
   }

   int Status() const {
      std::lock_guard<std::mutex> hold(mutex);
      return status;
   }
   std::string Body() const {
      std::lock_guard<std::mutex> hold(mutex);
      return body;
   }

   bool sent = false;
   bool prepared = false;
   bool keepAlive = true;

private:
   void Finish(int code) {
      std::lock_guard<std::mutex> hold(mutex);
      status = code;
   }

   mutable std::mutex mutex;
   std::string body;
   // Stays 0 until the reply is finished.
   int status = 0;
};

} // namespace Ostra::Testing
