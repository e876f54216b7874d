// A log writer over a series of numbered files of bounded size.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "pelion/system/FileRoller.h"

#include <cstdint>
#include <exception>

namespace Pelion::System {

// A record that does not fit into the rest of the current file goes whole into the next one;
// only a record longer than the maximum size is split, into pieces of exactly that size. Each
// file starts with the log header line; a file left behind ends with "Writer rotated...".
//
// When the roller fails, the failure is noted in the current file, the writer keeps writing
// there, and the exception reaches the caller of Write after its bytes are written. The roll
// is tried again once another maximum size of bytes has gone into that file.
//
// No lock of its own: the logging system serialises the writes to its outputs.
class RolloverLogWriterImpl : public virtual Writer, public ObjectImpl {
public:
   // Opens the first file and writes its header; InvalidArgumentException for a maximum size
   // that is not positive, and failures of the roller propagate.
   RolloverLogWriterImpl(int64_t maxSize, const Ref<FileRoller>& roller);

   void Write(const void* data, int32_t length) override;
   // Closes the current file; the writer must not be written to afterwards.
   void Close() override;

private:
   // Null when the next file is current; otherwise the roller's failure, with the old file
   // still current.
   std::exception_ptr Roll();

   int64_t remaining;
   int64_t maxSize;
   Ref<Writer> current;
   Ref<FileRoller> roller;
};

} // namespace Pelion::System
