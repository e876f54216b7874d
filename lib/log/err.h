// Error texts for error numbers, valid for the life of the process.
#pragma once

struct HashTable;

// errNumTable: error number -> record; errPtrTable: text address -> the same record.
extern "C" struct HashTable* errNumTable;
extern "C" struct HashTable* errPtrTable;

// The cached text of an error number. Thread safe; errno is left unchanged.
const char* Err_Errno2String(int number);

// Err_Errno2String of the current errno.
const char* Err_ErrString(void);

// The number whose cached text is at exactly this address, or -1 for any other pointer.
int Err_String2Errno(const char* text);
