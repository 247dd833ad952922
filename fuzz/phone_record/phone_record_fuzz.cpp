// Phonebook records and settings values as read from files: any bytes decode
// without fault, decode(encode(decode)) is stable, and the session readers,
// the stored-integer parser and the file-mask matcher accept any text.

#include "app/core/phone_record.h"
#include "app/core/settings_store.h"
#include "kit/core/launcher.h"
#include "platform/file_mask.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize(size_t(PhoneFieldList().RecordSize()), 0);
    PhoneRecord record = DecodePhoneRecord(bytes);
    if (DecodePhoneRecord(EncodePhoneRecord(record)) != record) std::abort();
    SessionConnectionMode(record);
    SessionKeyMap(record);
    SessionEmulatorType(record);
    SessionProtocolChoice(record);
    SessionComNumber(record);
    SessionBaud(record);
    SessionDataBits(record);
    SessionStopBits(record);
    SessionFlowControl(record);
    SessionKermitMaxLen(record);

    int32_t value = 0;
    TSettingsStore::ParseInteger(text, value);

    size_t split = text.find('\n');
    if (split != std::string_view::npos) platform::MatchesFileMask(text.substr(0, split), text.substr(split + 1));
    CutBrowserCommand(text);
    SplitCommandLine(text);
    return 0;
}
