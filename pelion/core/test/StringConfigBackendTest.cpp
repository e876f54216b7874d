// The string backend: reads a copy, replaces the caller's text only on commit.
#include "pelion/core/StringConfigBackend.h"

#include "pelion/core/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace Pelion::Service {
namespace {

// Takes one backend through a read, an abandoned write and a committed write. A session has to be
// closed before the next one opens; until then both open calls throw. The reader is unaffected by
// changes to the caller's string after OpenRead. The helper reads in pieces of up to four bytes
// until -1 marks the end, so the 13 bytes here take four reads.
std::string ReadAllFrom(Reader& reader) {
   std::string out;
   char buffer[4];
   int32_t got;
   while ((got = reader.Read(buffer, sizeof buffer)) != -1) {
      out.append(buffer, static_cast<size_t>(got));
   }
   return out;
}

TEST(StringConfigBackend, ReadsACopyAndCommitsTheWrittenText) {
   std::string text = "<ConfigRoot/>";
   Ref<ConfigBackend> backend = new StringConfigBackend(&text);
   Ref<Reader> reader;
   Ref<Writer> writer;
   backend->OpenRead(reader);
   text = "changed meanwhile";
   EXPECT_THROW(backend->OpenRead(reader), InProgressException);
   EXPECT_THROW(backend->OpenWrite(writer), InProgressException);
   EXPECT_EQ(ReadAllFrom(*reader), "<ConfigRoot/>");
   backend->Close();

   backend->OpenWrite(writer);
   EXPECT_THROW(backend->OpenRead(reader), InProgressException);
   writer->Write("<a/>", 4);
   // Closing without Commit drops the written text.
   backend->Close();
   EXPECT_EQ(text, "changed meanwhile");

   backend->OpenWrite(writer);
   writer->Write("<b/>", 4);
   backend->Commit();
   backend->Close();
   EXPECT_EQ(text, "<b/>");
}

} // namespace
} // namespace Pelion::Service
