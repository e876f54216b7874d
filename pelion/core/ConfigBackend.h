// Where an XML configuration keeps its document: a file, a caller's string.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Reader.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

namespace Pelion::Service {

// One reader or one writer at a time: opening a second throws InProgressException. A load is
// OpenRead ... Close; a save is OpenWrite ... Commit, Close. Until Commit the stored
// document is untouched. One thread at a time.
class ConfigBackend : public virtual Object {
public:
   virtual void OpenRead(Ref<Reader>& out) = 0;
   virtual void OpenWrite(Ref<Writer>& out) = 0;
   // Makes the document written since OpenWrite the stored one.
   virtual void Commit() = 0;
   // Drops the open reader, or else the open writer (an uncommitted document is discarded).
   virtual void Close() = 0;
};

} // namespace Pelion::Service
