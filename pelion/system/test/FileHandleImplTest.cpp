// Tests of file handles and of the translation of file failures into exceptions.
#include "pelion/system/FileHandle.h"

#include "lib/file/fileIO.h"
#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/FileIOErrors.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <typeinfo>

namespace Pelion::System {
namespace {

using KelTest::ScratchDirectory;

// Both access bits, because the tests write data and read it back through the same handle.
constexpr int32_t kReadWrite = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE;

Ref<FileHandle> MakeHandle(const std::string& path) {
   Ref<FileHandle> handle;
   GetSystemFactory()->CreateFileHandle(path, handle);
   return handle;
}

// Listing the directory opens a descriptor of its own, which is counted too. The result is
// therefore meaningful only as a difference between two calls, and only where /proc exists.
size_t OpenDescriptorCount() {
   return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                            std::filesystem::directory_iterator()));
}

TEST(FileHandleImpl, ReadsWritesSeeksAndTruncates) {
   ScratchDirectory dir;
   Ref<FileHandle> handle = MakeHandle(dir / "data");
   EXPECT_FALSE(handle->IsOpen());
   handle->Open(FILEIO_ACTION_CREATE_EMPTY, kReadWrite);
   EXPECT_TRUE(handle->IsOpen());

   EXPECT_EQ(handle->Write("hello world", 11), 11u);
   EXPECT_EQ(handle->GetSize(), 11);
   EXPECT_TRUE(handle->Sync());
   // The second argument picks the origin: 0 is the start of the file, 1 the current position and
   // 2 the end. The result is the new absolute position.
   EXPECT_EQ(handle->Seek(6, 0), 6);
   char buffer[16] = {};
   EXPECT_EQ(handle->Read(buffer, 5), 5u);
   // The buffer was zeroed and only five bytes were read, so the text is terminated.
   EXPECT_STREQ(buffer, "world");
   // The end of the file is a short read, not an error.
   EXPECT_EQ(handle->Read(buffer, sizeof buffer), 0u);
   // With 11 bytes in the file, 5 back from the end is 6, and 2 further from there is 8.
   EXPECT_EQ(handle->Seek(-5, 2), 6);
   EXPECT_EQ(handle->Seek(2, 1), 8);
   EXPECT_EQ(handle->Seek(0, 0), 0);
   EXPECT_EQ(handle->Read(buffer, sizeof buffer), 11u);

   // The cut keeps the first five bytes, although the read above left the position at 11.
   EXPECT_TRUE(handle->Truncate(5));
   EXPECT_EQ(handle->GetSize(), 5);
   // Close answers false when it succeeds here, the opposite of Sync and Truncate.
   EXPECT_FALSE(handle->Close());
   EXPECT_FALSE(handle->IsOpen());
   EXPECT_EQ(KelTest::ReadFile(dir / "data"), "hello");
}

TEST(FileHandleImpl, OpenFailuresRaiseTheirKind) {
   ScratchDirectory dir;
   std::string existing = dir.Write("existing");

   try {
      MakeHandle(dir / "missing")->Open(FILEIO_ACTION_OPEN, FILEIO_OPEN_ACCESS_READ);
      ADD_FAILURE() << "opened a missing file";
   } catch (const FileIONotFoundException& e) {
      EXPECT_EQ(e.GetFileName(), dir / "missing");
      // The message is the error text, then " : " and the path. The text itself ends in a space,
      // which makes two before the colon.
      EXPECT_EQ(std::string(e.what()), "FileIO error: Could not find file  : " + (dir / "missing"));
   }
   EXPECT_THROW(MakeHandle(existing)->Open(FILEIO_ACTION_CREATE_NEW, kReadWrite),
                FileIOAlreadyExistsException);

   // A failed read raises too.
   Ref<FileHandle> readOnly = MakeHandle(existing);
   readOnly->Open(FILEIO_ACTION_OPEN, FILEIO_OPEN_ACCESS_READ);
   // The failing call is a write, on a handle opened for reading only. Open succeeds, and the
   // missing access shows up at the first write.
   EXPECT_THROW(readOnly->Write("x", 1), SystemException);
   readOnly->Close();
}

TEST(FileHandleImpl, DroppingAnOpenHandleClosesItsFile) {
   ScratchDirectory dir;
   size_t before = OpenDescriptorCount();
   {
      Ref<FileHandle> handle = MakeHandle(dir / "data");
      handle->Open(FILEIO_ACTION_CREATE_EMPTY, kReadWrite);
      // The difference of one proves that the handle holds a descriptor, so the check after the
      // block cannot pass merely because nothing was opened.
      EXPECT_EQ(OpenDescriptorCount(), before + 1);
   }
   // Close was never called: the last reference went away at the end of the block, and that closed
   // the file.
   EXPECT_EQ(OpenDescriptorCount(), before);
}

// Calls f and returns the dynamic type and message of what it throws.
std::pair<std::string, std::string> Thrown(const std::function<void()>& f) {
   try {
      f();
   } catch (const Exception& e) {
      // The exception is caught by reference, so typeid yields the class that was thrown and not
      // Exception.
      return {typeid(e).name(), e.what()};
   }
   // Empty strings match no expected type, so a call that throws nothing fails the comparison in
   // the tests.
   return {"", ""};
}

TEST(FileIOErrors, ErrnoBecomesTheFileException) {
   struct Case {
      int errorNumber;
      // A reference, because type_info cannot be copied; the objects that typeid names live until
      // the program ends.
      const std::type_info& type;
      const char* errorText;
   };
   const Case cases[] = {
       {EPERM, typeid(FileIOPermissionDeniedException),
        "FileIO error: Permission denied for file "},
       {EACCES, typeid(FileIOPermissionDeniedException),
        "FileIO error: Permission denied for file "},
       {ENOENT, typeid(FileIONotFoundException), "FileIO error: Could not find file "},
       {EEXIST, typeid(FileIOAlreadyExistsException), "FileIO error : File already exists "},
       {ENOSPC, typeid(FileIONoSpaceException), "FileIO error: No space left "},
       {ENOLCK, typeid(FileIOLockFailedException), "FileIO error : Failed to lock file "},
   };
   for (const Case& c : cases) {
      auto [type, message] = Thrown([&] { ThrowFileIOErrno(c.errorNumber, "/f"); });
      // Names are compared for equality, so a class derived from the expected one fails, which
      // EXPECT_THROW would let through.
      EXPECT_EQ(type, c.type.name()) << c.errorNumber;
      EXPECT_EQ(message, std::string(c.errorText) + " : /f");
   }
   try {
      ThrowFileIOErrno(EBADF, "/f");
   } catch (const SystemException& e) {
      // EBADF has no file exception in the table above; it arrives as a SystemException that
      // carries the number.
      EXPECT_EQ(e.GetErrorNumber(), EBADF);
   }
}

TEST(FileIOErrors, ResultCodeBecomesTheFileException) {
   struct Case {
      FileIOResult result;
      const std::type_info& type;
      const char* message;
   };
   // The last three results have no class of their own and share the general FileIOException,
   // still with the path appended.
   const Case cases[] = {
       {FILEIO_EXISTS, typeid(FileIOAlreadyExistsException), "FileIO error : File already exists "},
       {FILEIO_LOCK, typeid(FileIOLockFailedException), "FileIO error : Failed to lock file "},
       {FILEIO_NOTFOUND, typeid(FileIONotFoundException), "FileIO error: Could not find file "},
       {FILEIO_NOPERM, typeid(FileIOPermissionDeniedException),
        "FileIO error: Permission denied for file "},
       {FILEIO_NOSPC, typeid(FileIONoSpaceException), "FileIO error: No space left "},
       {FILEIO_CANCEL, typeid(FileIOException), "Unkown file io error"},
       {FILEIO_NAMELONG, typeid(FileIOException), "Unkown file io error"},
       {FILEIO_DQUOT, typeid(FileIOException), "Unkown file io error"},
   };
   for (const Case& c : cases) {
      auto [type, message] = Thrown([&] { CheckFileIOResult(c.result, "/f"); });
      EXPECT_EQ(type, c.type.name()) << c.result;
      EXPECT_EQ(message, std::string(c.message) + " : /f");
   }
   EXPECT_NO_THROW(CheckFileIOResult(FILEIO_SUCCESS, "/f"));
   // Reaching the end of the file does not count as a failure, in line with the short read of
   // FileHandle.
   EXPECT_NO_THROW(CheckFileIOResult(FILEIO_EOF, "/f"));
   // FILEIO_GENERIC names no cause, so the number is taken from errno. It has to be set directly
   // before the call, since any library call in between may change it.
   errno = EIO;
   try {
      CheckFileIOResult(FILEIO_GENERIC, "/f");
      ADD_FAILURE() << "no exception";
   } catch (const SystemException& e) {
      EXPECT_EQ(e.GetErrorNumber(), EIO);
   }
}

} // namespace
} // namespace Pelion::System
