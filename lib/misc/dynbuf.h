// Growable byte buffer.
#pragma once

#include <cstddef>

// The record owns data; an empty record is all zero. Not for use by two threads at once.
typedef struct DynBuf {
   char* data;
   size_t size;      // bytes in use
   size_t allocated; // capacity
} DynBuf;

// Empties the record without allocating.
void DynBuf_Init(DynBuf* b);
// Frees the data and empties the record.
void DynBuf_Destroy(DynBuf* b);
// Hands the data (malloc'ed, caller frees) to the caller; the record keeps no data and no
// capacity. The size is left as it was, so the caller can still read the length.
void* DynBuf_Detach(DynBuf* b);
// Grows the capacity: 1024 from empty, doubling below 256 KiB, then 256 KiB at a time, and
// at least minSize. False, record unchanged, on overflow or when memory runs out.
bool DynBuf_Enlarge(DynBuf* b, size_t minSize);
// Appends length bytes; false, record unchanged, on overflow or when memory runs out.
bool DynBuf_Append(DynBuf* b, const void* bytes, size_t length);
// Shrinks the capacity to the size; false when that reallocation fails.
bool DynBuf_Trim(DynBuf* b);
