// Tests of the writers on standard output and standard error.
#include "pelion/system/ConsoleWriterPosix.h"

#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/Writer.h"
#include "testsupport/RedirectedDescriptor.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Pelion::System {
namespace {

using KelTest::ScratchDirectory;

using MakeWriter = void (SystemFactory::*)(Ref<Writer>&);

// Runs the same checks on standard output and standard error, through a table that pairs each
// descriptor with the factory method making its writer. The descriptor is redirected, a writer is
// made on it and used, and the outcome is compared once the inner block has ended the redirection.
// That order keeps the test framework's own messages out of the redirected stream.
struct StandardStream {
   int descriptor;
   MakeWriter make;
};

const StandardStream kStreams[] = {
    {STDOUT_FILENO, &SystemFactory::CreateConsoleWriter},
    {STDERR_FILENO, &SystemFactory::CreateErrorWriter},
};

TEST(ConsoleWriterPosix, WritesEveryByteAndStaysOpen) {
   ScratchDirectory dir;
   for (const StandardStream& stream : kStreams) {
      SCOPED_TRACE(stream.descriptor);
      std::string path = dir / ("out" + std::to_string(stream.descriptor));
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      {
         KelTest::RedirectedDescriptor redirected(stream.descriptor, fd);
         // The standard descriptor now refers to the same open file, so the first one is no longer
         // needed.
         close(fd);
         Ref<Writer> writer;
         (GetSystemFactory()->*stream.make)(writer);
         std::string big(100000, 'z');
         writer->Write("line\n", 5);
         writer->Write(big.data(), static_cast<int32_t>(big.size()));
         // Lengths of zero and below must write nothing; the exact comparison with the file at the
         // end would show a stray byte.
         writer->Write("ignored", 0);
         writer->Write("ignored", -1);
         writer->Flush();
         writer->Close();
         // F_GETFD fails on a closed descriptor, so this shows that Close left the process's
         // stream open.
         EXPECT_NE(fcntl(stream.descriptor, F_GETFD), -1);
      }
      EXPECT_EQ(KelTest::ReadFile(path), "line\n" + std::string(100000, 'z'));
   }
}

TEST(ConsoleWriterPosix, FailedWriteThrowsSystemException) {
   for (const StandardStream& stream : kStreams) {
      SCOPED_TRACE(stream.descriptor);
      // Opened for reading only, so that a write to it fails with EBADF.
      int fd = open("/dev/null", O_RDONLY);
      ASSERT_GE(fd, 0);
      // Stays 0 if nothing is thrown, which then fails the comparison after the block.
      int errorNumber = 0;
      {
         KelTest::RedirectedDescriptor redirected(stream.descriptor, fd);
         close(fd);
         Ref<Writer> writer;
         (GetSystemFactory()->*stream.make)(writer);
         try {
            writer->Write("x", 1);
         } catch (const SystemException& e) {
            errorNumber = e.GetErrorNumber();
         }
      }
      EXPECT_EQ(errorNumber, EBADF);
   }
}

} // namespace
} // namespace Pelion::System
