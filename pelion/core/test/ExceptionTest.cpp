// Tests of the exception hierarchy: messages, fields, and copies that keep their type.
#include "pelion/core/Exception.h"
#include "pelion/core/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace Pelion;

struct Case {
   std::function<Exception*()> make;
   const char* message;
};

// Built on the heap through Clone, so that the table holds one static type.
template <typename E, typename... A> std::function<Exception*()> Make(A... args) {
   return [=] { return E(args...).Clone(); };
}

const std::vector<Case>& Cases() {
   static const std::vector<Case> cases = {
       {Make<Exception>("given"), "given"},
       {Make<AlreadyExistsException>(), "Already Exists"},
       {Make<AlreadyExistsException>("key"), "Already exists: key"},
       {Make<AlreadyInitializedException>(), "Already initialized"},
       {Make<Base64FormatException>(), "Invalid base64-encoded string"},
       {Make<CanceledException>(), "Operation was canceled"},
       {Make<DateTimeFormatException>(), "Error formatting DateTime"},
       {Make<FileFormatException>("bad header"), "File Format Exception: bad header"},
       {Make<FileIOException>("/tmp/f", "FileIO error: Could not find file "),
        "FileIO error: Could not find file  : /tmp/f"},
       {Make<FileIONotFoundException>("/tmp/f"), "FileIO error: Could not find file  : /tmp/f"},
       {Make<FileIOAlreadyExistsException>("f"), "FileIO error : File already exists  : f"},
       {Make<FileIOLockFailedException>("f"), "FileIO error : Failed to lock file  : f"},
       {Make<FileIONoSpaceException>("f"), "FileIO error: No space left  : f"},
       {Make<FileIOPermissionDeniedException>("f"),
        "FileIO error: Permission denied for file  : f"},
       {Make<FullException>("queue full"), "queue full"},
       {Make<InProgressException>(), "Operation is already in progress"},
       {Make<InternalErrorException>("oops"), "oops"},
       {Make<InvalidArgumentException>(), "Invalid argument"},
       {Make<InvalidArgumentException>("x"), "Invalid argument : x"},
       {Make<InvalidStateException>(), "Invalid state"},
       {Make<InvalidStateException>("closed"), "closed"},
       {Make<IOException>(), "IO error"},
       {Make<IOException>("short read"), "IO error: short read"},
       {Make<NotFoundException>(), "Object not found"},
       {Make<NotFoundException>("id 7"), "Object not found: id 7"},
       {Make<NotInitializedException>("Not initialized"), "Not initialized"},
       {Make<NotSupportedException>(), "Not Supported"},
       {Make<NotSupportedVersionException>("v9"), "Not Supported Version: v9"},
       {Make<NumberFormatException>(), "Error formatting number"},
       {Make<NumberFormatException>("Invalid hex digit"), "Invalid hex digit"},
       {Make<NumberRangeException>(), "Number range exception"},
       {Make<ResourceInUseException>("port 80"), "Resource is already in use: port 80"},
       {Make<SystemException>(5, "given"), "given"},
       {Make<TimeoutException>(), "Operation timed out"},
       {Make<TypeMismatchException>(), "Type Mismatch"},
       {Make<WrongThreadException>(), "Wrong Thread"},
   };
   return cases;
}

TEST(Exception, MessagesOfTheHierarchy) {
   for (const auto& c : Cases()) {
      std::unique_ptr<Exception> e(c.make());
      SCOPED_TRACE(typeid(*e).name());
      EXPECT_STREQ(e->what(), c.message);
   }
}

// Held only as Exception*, a copy is still of the dynamic type, with the same message and
// the same backtrace object.
TEST(Exception, CloneAndThrowKeepTheDynamicType) {
   for (const auto& c : Cases()) {
      std::unique_ptr<Exception> original(c.make());
      SCOPED_TRACE(typeid(*original).name());
      std::unique_ptr<Exception> clone(original->Clone());
      EXPECT_EQ(typeid(*clone), typeid(*original));
      EXPECT_STREQ(clone->what(), c.message);
      try {
         original->Throw();
      } catch (const Exception& caught) {
         EXPECT_EQ(typeid(caught), typeid(*original));
         EXPECT_STREQ(caught.what(), c.message);
         EXPECT_EQ(caught.GetBacktrace(), original->GetBacktrace());
      }
   }
}

TEST(Exception, ConcreteHandlersMatchAfterThrow) {
   std::unique_ptr<Exception> stored(InvalidStateException("closed").Clone());
   EXPECT_THROW(stored->Throw(), InvalidStateException);
   EXPECT_THROW(NumberRangeException().Throw(), NumberFormatException);
   EXPECT_THROW(FileIONotFoundException("f").Throw(), FileIOException);

   std::unique_ptr<Exception> system(SystemException(13, "denied").Clone());
   try {
      system->Throw();
   } catch (const SystemException& e) {
      EXPECT_EQ(e.GetErrorNumber(), 13);
   }
   std::unique_ptr<Exception> file(FileIOLockFailedException("/a/b").Clone());
   try {
      file->Throw();
   } catch (const FileIOLockFailedException& e) {
      EXPECT_EQ(e.GetFileName(), "/a/b");
      EXPECT_EQ(e.GetErrorText(), "FileIO error : Failed to lock file ");
   }
   EXPECT_EQ(FileFormatException("d").GetDetail(), "d");
}

// A type description with a chosen name.
struct NamedType : std::type_info {
   explicit NamedType(const char* name) : std::type_info(name) {}
};

TEST(TypeMismatchException, ThrowNamesBothTypes) {
   NamedType marked("*LocalThing");
   NamedType plain("Plain");
   try {
      TypeMismatchException::Throw(plain, marked);
      FAIL();
   } catch (const TypeMismatchException& e) {
      EXPECT_STREQ(e.what(), "Type Mismatch: expected: Plain, found: LocalThing");
   }
   try {
      TypeMismatchException::Throw(typeid(int), typeid(double));
      FAIL();
   } catch (const TypeMismatchException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Type Mismatch: expected: ") +
                                           typeid(int).name() +
                                           ", found: " + typeid(double).name());
   }
}

TEST(SystemException, MessageIsTheErrorText) {
   SystemException notFound(2);
   EXPECT_EQ(notFound.GetErrorNumber(), 2);
   EXPECT_STREQ(notFound.what(), std::strerror(ENOENT));

   // A text that is not in the current code set, or too long, falls back.
   EXPECT_EQ(System::ConvertErrorText(5, "\xff\xfe broken"), "Unknown error 5 (0x5)\n");
   EXPECT_EQ(System::ConvertErrorText(-1, std::string(2048, 'a').c_str()),
             "Unknown error -1 (0xffffffff)\n");
   EXPECT_EQ(System::ConvertErrorText(7, std::string(2047, 'a').c_str()), std::string(2047, 'a'));

   EXPECT_EQ(std::string(SystemException(123456).what()).rfind("Unknown error", 0), 0u);

   errno = EACCES;
   try {
      System::ThrowErrnoException();
   } catch (const SystemException& e) {
      EXPECT_EQ(e.GetErrorNumber(), EACCES);
      EXPECT_STREQ(e.what(), std::strerror(EACCES));
   }
   EXPECT_THROW(SystemException::Throw(EINVAL), SystemException);
}

} // namespace
