// The exception hierarchy of the core library.
#pragma once

#include "pelion/core/Throwable.h"

#include <cstdint>
#include <string>
#include <typeinfo>

namespace Pelion {

// Every class below Exception overrides Clone and Throw with its own type, so code holding
// only an Exception* (a stored error of an asynchronous operation, an error handed between
// threads) can keep a copy and raise it again as the class its handlers expect. Copies keep
// the message and every field and share the backtrace.
#define PELION_EXCEPTION_COPY(Class)                                                               \
   Class* Clone() const override {                                                                 \
      return new Class(*this);                                                                     \
   }                                                                                               \
   [[noreturn]] void Throw() const override {                                                      \
      throw Class(*this);                                                                          \
   }

class Exception : public Throwable {
public:
   explicit Exception(const std::string& message) : Throwable(message) {}

   // A heap copy of the dynamic type; the caller owns it.
   virtual Exception* Clone() const { return new Exception(*this); }
   // Throws a copy of the dynamic type.
   [[noreturn]] virtual void Throw() const { throw Exception(*this); }
};

// A class with one fixed message.
#define PELION_FIXED_EXCEPTION(Class, Base, text)                                                  \
   class Class : public Base {                                                                     \
   public:                                                                                         \
      Class() : Base(std::string(text)) {}                                                         \
      PELION_EXCEPTION_COPY(Class)                                                                 \
   }

// A default message, or a prefix followed by the thrower's detail.
#define PELION_DETAIL_EXCEPTION(Class, defaultText, prefix)                                        \
   class Class : public Exception {                                                                \
   public:                                                                                         \
      Class() : Exception(defaultText) {}                                                          \
      explicit Class(const std::string& detail) : Exception(prefix + detail) {}                    \
      PELION_EXCEPTION_COPY(Class)                                                                 \
   }

// Only a prefix followed by the thrower's detail.
#define PELION_PREFIX_EXCEPTION(Class, prefix)                                                     \
   class Class : public Exception {                                                                \
   public:                                                                                         \
      explicit Class(const std::string& detail) : Exception(prefix + detail) {}                    \
      PELION_EXCEPTION_COPY(Class)                                                                 \
   }

// The thrower's whole message, with a default where one is given.
#define PELION_MESSAGE_EXCEPTION(Class)                                                            \
   class Class : public Exception {                                                                \
   public:                                                                                         \
      explicit Class(const std::string& message) : Exception(message) {}                           \
      PELION_EXCEPTION_COPY(Class)                                                                 \
   }
#define PELION_DEFAULT_MESSAGE_EXCEPTION(Class, defaultText)                                       \
   class Class : public Exception {                                                                \
   public:                                                                                         \
      Class() : Exception(defaultText) {}                                                          \
      explicit Class(const std::string& message) : Exception(message) {}                           \
      PELION_EXCEPTION_COPY(Class)                                                                 \
   }

PELION_FIXED_EXCEPTION(AlreadyInitializedException, Exception, "Already initialized");
PELION_FIXED_EXCEPTION(Base64FormatException, Exception, "Invalid base64-encoded string");
PELION_FIXED_EXCEPTION(CanceledException, Exception, "Operation was canceled");
PELION_FIXED_EXCEPTION(DateTimeFormatException, Exception, "Error formatting DateTime");
PELION_FIXED_EXCEPTION(InProgressException, Exception, "Operation is already in progress");
PELION_FIXED_EXCEPTION(NotSupportedException, Exception, "Not Supported");
PELION_FIXED_EXCEPTION(TimeoutException, Exception, "Operation timed out");
PELION_FIXED_EXCEPTION(WrongThreadException, Exception, "Wrong Thread");

PELION_DETAIL_EXCEPTION(AlreadyExistsException, "Already Exists", "Already exists: ");
PELION_DETAIL_EXCEPTION(InvalidArgumentException, "Invalid argument", "Invalid argument : ");
PELION_DETAIL_EXCEPTION(IOException, "IO error", "IO error: ");
PELION_DETAIL_EXCEPTION(NotFoundException, "Object not found", "Object not found: ");

PELION_PREFIX_EXCEPTION(NotSupportedVersionException, "Not Supported Version: ");

// FullException's message comes from its subclasses.
PELION_MESSAGE_EXCEPTION(FullException);
PELION_MESSAGE_EXCEPTION(InternalErrorException);
PELION_MESSAGE_EXCEPTION(NotInitializedException);

PELION_DEFAULT_MESSAGE_EXCEPTION(InvalidStateException, "Invalid state");
PELION_DEFAULT_MESSAGE_EXCEPTION(NumberFormatException, "Error formatting number");
PELION_FIXED_EXCEPTION(NumberRangeException, NumberFormatException, "Number range exception");

// A value of the wrong type arrived.
class TypeMismatchException : public Exception {
public:
   TypeMismatchException() : Exception("Type Mismatch") {}
   explicit TypeMismatchException(const std::string& message) : Exception(message) {}
   PELION_EXCEPTION_COPY(TypeMismatchException)

   // Throws "Type Mismatch: expected: <expected>, found: <found>".
   [[noreturn]] static void Throw(const std::type_info& expected, const std::type_info& found);
};

// An operating-system error number with its text.
class SystemException : public Exception {
public:
   // The message is the number's error text.
   explicit SystemException(int32_t errorNumber);
   SystemException(int32_t errorNumber, const std::string& message)
       : Exception(message), errorNumber(errorNumber) {}
   PELION_EXCEPTION_COPY(SystemException)

   int32_t GetErrorNumber() const noexcept { return errorNumber; }
   [[noreturn]] static void Throw(int32_t errorNumber) { throw SystemException(errorNumber); }

private:
   int32_t errorNumber;
};

// A file whose contents are not in the expected form.
class FileFormatException : public Exception {
public:
   explicit FileFormatException(const std::string& detail)
       : Exception("File Format Exception: " + detail), detail(detail) {}
   PELION_EXCEPTION_COPY(FileFormatException)

   const std::string& GetDetail() const noexcept { return detail; }

private:
   std::string detail;
};

// A resource someone else holds; the resource's text travels with the copies.
class ResourceInUseException : public Exception {
public:
   explicit ResourceInUseException(const std::string& resource)
       : Exception("Resource is already in use: " + resource), resource(resource) {}
   PELION_EXCEPTION_COPY(ResourceInUseException)

   const std::string& GetResource() const noexcept { return resource; }

private:
   std::string resource;
};

// A failed file operation: the message is the error text, " : " and the file name.
class FileIOException : public Exception {
public:
   FileIOException(const std::string& fileName, const std::string& errorText)
       : Exception(errorText + " : " + fileName), fileName(fileName), errorText(errorText) {}
   PELION_EXCEPTION_COPY(FileIOException)

   const std::string& GetFileName() const noexcept { return fileName; }
   const std::string& GetErrorText() const noexcept { return errorText; }

private:
   std::string fileName;
   std::string errorText;
};

// The kinds of file failure; each has its usual error text.
#define PELION_FILEIO_EXCEPTION(Class, defaultText)                                                \
   class Class : public FileIOException {                                                          \
   public:                                                                                         \
      explicit Class(const std::string& fileName, const std::string& errorText = defaultText)      \
          : FileIOException(fileName, errorText) {}                                                \
      PELION_EXCEPTION_COPY(Class)                                                                 \
   }

PELION_FILEIO_EXCEPTION(FileIOAlreadyExistsException, "FileIO error : File already exists ");
PELION_FILEIO_EXCEPTION(FileIOLockFailedException, "FileIO error : Failed to lock file ");
PELION_FILEIO_EXCEPTION(FileIONoSpaceException, "FileIO error: No space left ");
PELION_FILEIO_EXCEPTION(FileIONotFoundException, "FileIO error: Could not find file ");
PELION_FILEIO_EXCEPTION(FileIOPermissionDeniedException,
                        "FileIO error: Permission denied for file ");

#undef PELION_FIXED_EXCEPTION
#undef PELION_DETAIL_EXCEPTION
#undef PELION_PREFIX_EXCEPTION
#undef PELION_MESSAGE_EXCEPTION
#undef PELION_DEFAULT_MESSAGE_EXCEPTION
#undef PELION_FILEIO_EXCEPTION

} // namespace Pelion
