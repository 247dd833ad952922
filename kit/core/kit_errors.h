#pragma once
// The kit's exception classes and the class-library texts they carry.

#include "ports/core/exceptions.h"

// Class-library resource texts the kit uses in messages.
inline constexpr const char* kUnknownText = "(Unknown)";
inline constexpr const char* kReadErrorText = "Stream read error";
inline constexpr const char* kCannotOpenFileText = "Cannot open file %s";
inline constexpr const char* kBitmapInvalidText = "Bitmap image is not valid";
inline constexpr const char* kInvalidImageSizeText = "Invalid image size";
inline constexpr const char* kTooManyImagesText = "Too many images";
inline constexpr const char* kNoTimersText = "Not enough timers available";

// A stream shorter than the lengths it announces, or packed data that does not decode.
class EReadError : public Exception {
public:
    using Exception::Exception;
};
class EWriteError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};
class EFCreateError : public Exception {
public:
    using Exception::Exception;
};
// The codec could not get its hash table.
class EInvalidPointer : public Exception {
public:
    using Exception::Exception;
};
class EInvalidGraphicOperation : public Exception {
public:
    using Exception::Exception;
};
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};
// A wave whose header is too short to check.
class EErrorCheckingWave : public Exception {
public:
    using Exception::Exception;
};

// "Cannot open file %s" with the name put in.
std::string CannotOpenFileMessage(const std::string& name);
