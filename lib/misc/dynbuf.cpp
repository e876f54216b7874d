// Growable byte buffer.
#include "lib/misc/dynbuf.h"

#include <cstdlib>
#include <cstring>

void DynBuf_Init(DynBuf* b) {
   b->data = nullptr;
   b->size = 0;
   b->allocated = 0;
}

void DynBuf_Destroy(DynBuf* b) {
   free(b->data);
   DynBuf_Init(b);
}

void* DynBuf_Detach(DynBuf* b) {
   void* data = b->data;
   b->data = nullptr;
   b->allocated = 0;
   return data;
}

bool DynBuf_Enlarge(DynBuf* b, size_t minSize) {
   constexpr size_t kStep = 256 * 1024;
   size_t capacity;
   if (b->allocated == 0) {
      capacity = 1024;
   } else if (b->allocated < kStep) {
      capacity = b->allocated * 2;
   } else {
      capacity = b->allocated + kStep;
   }
   if (capacity < minSize) {
      capacity = minSize;
   }
   if (capacity < b->allocated) {
      return false;
   }
   char* data = static_cast<char*>(realloc(b->data, capacity));
   if (data == nullptr) {
      return false;
   }
   b->data = data;
   b->allocated = capacity;
   return true;
}

bool DynBuf_Append(DynBuf* b, const void* bytes, size_t length) {
   if (length == 0) {
      return true;
   }
   size_t newSize = b->size + length;
   if (newSize < b->size) {
      return false;
   }
   if (newSize > b->allocated && !DynBuf_Enlarge(b, newSize)) {
      return false;
   }
   memcpy(b->data + b->size, bytes, length);
   b->size = newSize;
   return true;
}

bool DynBuf_Trim(DynBuf* b) {
   if (b->size == 0) {
      // realloc to 0 bytes frees on some systems and not on others; be explicit.
      free(b->data);
      b->data = nullptr;
      b->allocated = 0;
      return true;
   }
   char* data = static_cast<char*>(realloc(b->data, b->size));
   if (data == nullptr) {
      return false;
   }
   b->data = data;
   b->allocated = b->size;
   return true;
}
