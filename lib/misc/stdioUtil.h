// Line reader for standard streams.
#pragma once

#include <cstddef>
#include <cstdio>

enum StdIO_Status {
   StdIO_Error = 0,
   StdIO_EOF = 1,
   StdIO_Success = 2,
};

// Reads one line ended by LF, CR or CRLF (or the end of input). On StdIO_Success *buf is a
// new NUL-terminated line without its terminator (the caller frees it) and *count its
// length; otherwise *buf is null. maxBufLength 0 means no limit; a line that reaches the
// limit fails with errno E2BIG.
StdIO_Status StdIO_ReadNextLine(FILE* stream, char** buf, size_t maxBufLength, size_t* count);
