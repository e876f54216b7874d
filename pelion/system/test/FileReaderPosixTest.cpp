// Tests of the file reader and the console reader.
#include "pelion/system/FileReaderPosix.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Reader.h"
#include "pelion/core/SystemFactory.h"
#include "testsupport/RedirectedDescriptor.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Pelion::System {
namespace {

using KelTest::ScratchDirectory;

TEST(FileReaderPosix, ReadsUntilTheEnd) {
   ScratchDirectory dir;
   Ref<Reader> reader;
   GetSystemFactory()->CreateFileReader(dir.Write("data", "abcdef"), reader);
   // The buffer is smaller than the six bytes of data, so reading takes three calls: 4 bytes, then
   // the remaining 2, then -1. The end is told by -1 and not by 0 as the system call does.
   char buffer[4];
   EXPECT_EQ(reader->Read(buffer, 4), 4);
   EXPECT_EQ(std::string(buffer, 4), "abcd");
   EXPECT_EQ(reader->Read(buffer, 4), 2);
   EXPECT_EQ(std::string(buffer, 2), "ef");
   EXPECT_EQ(reader->Read(buffer, 4), -1);
   reader->Close();
   // Closing twice is allowed.
   reader->Close();

   GetSystemFactory()->CreateFileReader(dir.Write("empty", ""), reader);
   // An empty file reports its end on the very first read.
   EXPECT_EQ(reader->Read(buffer, 4), -1);
}

TEST(FileReaderPosix, FailuresNameThePath) {
   ScratchDirectory dir;
   Ref<Reader> reader;
   try {
      GetSystemFactory()->CreateFileReader(dir / "missing", reader);
      ADD_FAILURE() << "opened a missing file";
   } catch (const FileIONotFoundException& e) {
      EXPECT_EQ(std::string(e.what()), "FileIO error: Could not find file  : " + (dir / "missing"));
   }
   // A failed creation leaves the caller's reference empty.
   EXPECT_FALSE(reader);

   // A directory opens but cannot be read.
   GetSystemFactory()->CreateFileReader(dir.Path(), reader);
   char buffer[4];
   try {
      // Opening a directory for reading succeeds on Linux; the system call that reads from it is
      // the one that fails, with EISDIR. So the exception comes from here and not from the
      // factory.
      reader->Read(buffer, 4);
      ADD_FAILURE() << "read a directory";
   } catch (const SystemException& e) {
      EXPECT_EQ(e.GetErrorNumber(), EISDIR);
   }
}

TEST(FileReaderPosix, ReopeningClosesThePreviousFile) {
   ScratchDirectory dir;
   FileReaderPosix reader;
   reader.Open(dir.Write("first", "1"));
   // dup returns the lowest free descriptor, which makes it a probe. Say the first file holds 5
   // and the probe gets 6. If Open closes 5 first, the second file takes 5 and dup gives 6 again;
   // with a leak the second file would take 6 and dup would give 7.
   int probe = dup(0);
   close(probe);
   reader.Open(dir.Write("second", "2"));
   int next = dup(0);
   EXPECT_EQ(next, probe); // the first file's descriptor was reused, nothing leaked
   close(next);
   char c;
   EXPECT_EQ(reader.Read(&c, 1), 1);
   EXPECT_EQ(c, '2');
}

TEST(ConsoleReaderPosix, ReadsStandardInputAndNeverClosesIt) {
   int pipeEnds[2];
   ASSERT_EQ(pipe(pipeEnds), 0);
   ASSERT_EQ(write(pipeEnds[1], "typed", 5), 5);
   // With the writing end closed, the reader meets the end of the data after "typed". Left open,
   // the second read would block.
   close(pipeEnds[1]);
   {
      KelTest::RedirectedDescriptor input(STDIN_FILENO, pipeEnds[0]);
      close(pipeEnds[0]);

      Ref<Reader> reader;
      GetSystemFactory()->CreateConsoleReader(reader);
      char buffer[8];
      EXPECT_EQ(reader->Read(buffer, sizeof buffer), 5);
      EXPECT_EQ(std::string(buffer, 5), "typed");
      EXPECT_EQ(reader->Read(buffer, sizeof buffer), -1);

      reader->Close();
      // F_GETFD fails on a closed descriptor, so any other answer shows that standard input is
      // still open.
      EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);
      try {
         // The reader refuses with EBADF although the descriptor is still open: closing ends the
         // reader's own use of it.
         reader->Read(buffer, sizeof buffer);
         ADD_FAILURE() << "read after close";
      } catch (const SystemException& e) {
         EXPECT_EQ(e.GetErrorNumber(), EBADF);
      }

      Ref<Reader> dropped;
      GetSystemFactory()->CreateConsoleReader(dropped);
      // Dropping the last reference without Close takes the destructor's path, which must leave
      // the descriptor alone too.
      dropped = nullptr;
      EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);
   }
}

} // namespace
} // namespace Pelion::System
