#pragma once
// Texts of error codes: the error table first, the system's message second.

#include <string>

class TAdStringResource;

// The text of |code| taken as a 16-bit number: the error table's string, else the
// system's message for that number; at most 255 characters.
std::string ErrorCodeText(int code);
// The same for a full 32-bit code.
std::string ErrorMsg(int code);
// The system's message for an error number, single-line, or empty when unknown.
std::string SystemErrorText(long long number);

// The program's error table (ZIDI_ERROR_STRINGS_ENGLISH), opened on first use.
const TAdStringResource& ErrorStrings();

// The run-time library's I/O result number (2 file not found, 5 access denied,
// 101 disk full, ...) that stands for a system errno value; 162 when none is closer.
int IoResultFromErrno(int err);
