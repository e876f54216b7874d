// One line of a dictionary file: reading, splitting into name and value, writing.
#pragma once

#include <cstddef>
#include <cstdio>

struct DynBuf;

// Reads and splits one line (terminated by LF, CR or CRLF). Returns 0 on a read error,
// 1 at the end of input, 2 for a line. *line is the text without terminator; *name and
// *value are set only for a "name = value" line, else null. The caller frees all three.
int DictLL_ReadLine(FILE* stream, char** line, char** name, char** value);
// Splits the first line of the buffer (up to the first LF or the end) as DictLL_ReadLine
// does and returns the position after it; an empty buffer gives null and no line.
const char* DictLL_UnmarshalLine(const char* buf, size_t length, char** line, char** name,
                                 char** value);
// Appends 'name = "escaped value"' and a line feed; with no name, the value text (if any)
// and a line feed. False when memory runs out.
bool DictLL_MarshalLine(DynBuf* output, const char* name, const char* value);
// Consumes a UTF-8 byte-order mark at the start of the stream; otherwise rewinds it.
// Standard input is never read.
bool DictLL_ReadUTF8BOM(FILE* stream);
