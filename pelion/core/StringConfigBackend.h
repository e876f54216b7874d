// The configuration document kept in a string of the caller's.
#pragma once

#include "pelion/core/ConfigBackend.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/StringWriter.h"

#include <string>

namespace Pelion::Service {

// Reads a copy of the text as it is at OpenRead; Commit replaces the text with what was
// written. The string is not owned and must outlive the backend.
class StringConfigBackend : public ObjectImpl, public ConfigBackend {
public:
   explicit StringConfigBackend(std::string* text);

   void OpenRead(Ref<Reader>& out) override;
   void OpenWrite(Ref<Writer>& out) override;
   void Commit() override;
   void Close() override;

private:
   std::string* text;
   Ref<Reader> reader;
   Ref<StringWriter> writer;
};

} // namespace Pelion::Service
