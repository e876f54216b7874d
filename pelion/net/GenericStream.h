// The implementation of the stream operations over a transport object.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"
#include "pelion/net/StreamBase.h"
#include "pelion/net/StreamIoObject.h"
#include "pelion/system/IoLogger.h"
#include "pelion/system/WorkQueue.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace Pelion::System {

// One read and one write may be in progress; transport errors become the system's
// exceptions; completions run as work on the completion queue of `workQueue`, never on the
// caller's stack, and early failures (bad length, busy direction, closed transport) reach
// the callback the same way. Operations start on pool threads. A closed transport, and a
// stream without one, refuse every operation with TimeoutException. Every operation is
// traced on the "IO" logger.
class GenericStream : public StreamBase {
public:
   // The work queue given, or the calling thread's current one; the transport may come
   // later through SetIoObject. WrongThreadException off a pool thread.
   GenericStream(StreamIoObject* io, WorkQueue* queue);
   explicit GenericStream(StreamIoObject* io);
   GenericStream();

   void SetIoObject(StreamIoObject* io);
   // The transport, for a layer stacked on it (TLS); null before one is set.
   Ref<StreamIoObject> GetIoObject() const { return ioObject; }
   // Read errors that count as success (normally with 0 bytes). Set before the first read:
   // completions read the list without the stream lock.
   void SetIgnoredReadErrors(const boost::system::error_code* codes, size_t count);
   void GetIgnoredReadErrors(std::vector<boost::system::error_code>& out) const;
   // Only the end of the stream, so that a read there completes with 0 bytes.
   void IgnoreEndOfFile();

   // Retried after an interrupted system call; a time-out that ran out during the write
   // wins over its outcome.
   void Write(const char* buffer, int32_t length) override;
   void AsyncWrite(const char* buffer, int32_t length, const WriteCallback& callback) override;
   // Data that arrived is returned even when the time-out ran out meanwhile.
   int32_t Read(char* buffer, int32_t size) override;
   void AsyncRead(char* buffer, int32_t size, const ReadCallback& callback) override;
   void Close() override;
   // The transport's text, "(null)" without one.
   std::string ToString() const override;
   // The transport's descriptor; -1 without a transport or once it is closed.
   int32_t GetNativeHandle();
   // The transport's descriptions first; its NotSupportedException passes through.
   void QueryBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                         Ref<BindingInfo>& peer) override;
   void CloseLocked() override;

protected:
   ~GenericStream() override;

private:
   // Under the stream lock.
   bool StartOperation(bool isRead, std::shared_ptr<Exception>& refusal);
   bool IsIgnoredReadError(const boost::system::error_code& error) const;
   // The callback gets `error` from the pool, never on the caller's stack.
   void ReportFailure(const Exception& error, const WriteCallback& callback);
   void ReportFailure(const Exception& error, const ReadCallback& callback);
   // Marks the direction in progress and stores the callback, or reports the refusal.
   template <typename Callback>
   bool AcceptAsync(bool isRead, int32_t length, const Callback& callback, Callback& stored,
                    const char* trace);
   // Marks the direction in progress, or throws the refusal.
   void BeginBlocking(bool isRead, int32_t length, const char* trace);
   // The transport's error; an interrupted system call is tried again.
   template <typename Transfer>
   static boost::system::error_code RetryInterrupted(const Transfer& transfer);
   void StartTransfer(bool isRead, char* buffer, int32_t length);
   void OnTransferDone(bool isRead, const boost::system::error_code& error, size_t bytes,
                       bool readyWait);
   void CloseTransport();
   bool Tracing(int32_t level) const { return IoLogging(ioLogger, level); }

   Ref<StreamIoObject> ioObject;
   std::vector<boost::system::error_code> ignoredReadErrors;
   Ref<WorkQueue> workQueue;
   // Fixed at construction, so that a trace costs only the level test.
   const Ref<Service::Logger> ioLogger;
};

} // namespace Pelion::System
