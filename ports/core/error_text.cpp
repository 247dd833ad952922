#include "ports/core/error_text.h"

#include <cerrno>

#include <cstdint>
#include <cstdlib>

#include "ports/core/exceptions.h"
#include "ports/core/string_resource.h"

namespace {

constexpr size_t kMaxErrorText = 255;

// There is no source of the system's numbered messages on this platform: these
// are the numbers the device and socket layers produce when they map Linux
// errors, worded as the system words them (each ends in a line break).
struct SystemMessage {
    long long number;
    const char* text;
};

constexpr SystemMessage kSystemMessages[] = {
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {21, "The device is not ready.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {995, "The I/O operation has been aborted because of either a thread exit\r\nor an application request.\r\n"},
    {1167, "The device is not connected.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
};

// Control characters become blanks, then double blanks collapse to one.
std::string SingleLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    std::string result;
    for (char c : text)
        if (!(c == ' ' && !result.empty() && result.back() == ' ')) result += c;
    return result;
}

std::string TextOfNumber(long long number) {
    std::string text;
    if (number <= UINT32_MAX) text = ErrorStrings().GetString(static_cast<uint32_t>(number));
    if (text.empty()) text = SystemErrorText(number);
    if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
    return text;
}

} // namespace

const TAdStringResource& ErrorStrings() {
    // Without a table every code falls back on the system's message.
    static const TAdStringResource* table = OpenedOrEmptyTable(kErrorStringsName);
    return *table;
}

std::string SystemErrorText(long long number) {
    for (const SystemMessage& message : kSystemMessages)
        if (message.number == number) return SingleLine(message.text);
    return {};
}

std::string ErrorCodeText(int code) { return TextOfNumber(std::abs(int(int16_t(code)))); }

std::string ErrorMsg(int code) { return TextOfNumber(std::llabs(code)); }

int IoResultFromErrno(int err) {
    switch (err) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return 101;
    case EROFS: return 150;  // disk is write-protected
    default: return 162;     // general failure: nothing closer
    }
}
