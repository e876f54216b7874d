// A log writer over a series of numbered files of bounded size.
#include "pelion/system/RolloverLogWriterImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/TypeName.h"
#include "pelion/system/NullWriter.h"
#include "pelion/system/WriteLogHeader.h"

#include <algorithm>
#include <string>
#include <typeinfo>

namespace Pelion::System {

namespace {

void WriteText(Writer& writer, const std::string& text) {
   writer.Write(text.data(), static_cast<int32_t>(text.size()));
}

// Called inside a handler: names the exception being handled.
std::string DescribeRollFailure() {
   try {
      throw;
   } catch (const Throwable& e) {
      return FormatString("Failed to roll: %1", e.what());
   } catch (const std::exception& e) {
      return FormatString("Failed to roll: %1(%2)", e.what(), GetTypeName(typeid(e)));
   } catch (...) {
      return "Failed to roll: unknown exception";
   }
}

} // namespace

RolloverLogWriterImpl::RolloverLogWriterImpl(int64_t maxSize, const Ref<FileRoller>& roller)
    : remaining(maxSize), maxSize(maxSize), roller(roller) {
   // Without room for a byte every write would roll forever.
   if (maxSize <= 0) {
      throw InvalidArgumentException(
          FormatString("Maximum log file size %1 is not positive", maxSize));
   }
   this->roller->Roll(current);
   WriteLogHeader(current.Get());
}

void RolloverLogWriterImpl::Write(const void* data, int32_t length) {
   const char* bytes = static_cast<const char*>(data);
   int64_t left = length;
   std::exception_ptr failure;
   if (remaining < left) {
      failure = Roll();
   }
   while (failure == nullptr && left > remaining) {
      current->Write(bytes, static_cast<int32_t>(remaining));
      bytes += remaining;
      left -= remaining;
      failure = Roll();
   }
   // After a failed roll the rest of the record stays in the old file too.
   if (left > 0) {
      current->Write(bytes, static_cast<int32_t>(left));
   }
   remaining = std::max<int64_t>(0, remaining - left);
   if (failure != nullptr) {
      std::rethrow_exception(failure);
   }
}

void RolloverLogWriterImpl::Close() {
   if (current) {
      current->Close();
      current = nullptr;
   }
}

std::exception_ptr RolloverLogWriterImpl::Roll() {
   // Anything written while the roller works (its own diagnostics) goes nowhere.
   Ref<Writer> old = current;
   current = new NullWriter();
   remaining = maxSize;
   Ref<Writer> next;
   try {
      roller->Roll(next);
      WriteLogHeader(next.Get());
   } catch (...) {
      // The old file stays in use, so the note ends its line for the records that follow.
      current = old;
      WriteText(*old, DescribeRollFailure() + "\n");
      return std::current_exception();
   }
   current = next;
   WriteText(*old, "Writer rotated...");
   old->Close();
   return nullptr;
}

} // namespace Pelion::System
