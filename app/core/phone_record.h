#pragma once
// The phonebook: one PhoneRecord per session, 50 text fields kept in "Phone.Dat"
// through the INI record database, indexed by "Name".
//
// Every field is text: numbers as decimal text, flags "1"/"0", list choices as
// decimal indexes. A field holds at most its width in characters; longer text is
// cut when the record is encoded.

#include "ports/ini/ini_dbase.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr int kPhoneFieldCount = 50;

struct PhoneFieldInfo {
    std::string_view Name;
    int Width;
    bool HasDefault;  // a new session takes Default; otherwise it keeps the field
    std::string_view Default;
};

// The fields in record order.
std::span<const PhoneFieldInfo, kPhoneFieldCount> PhoneFields();
// The index of a field name (matched without regard to case), or -1.
int PhoneFieldIndex(std::string_view name);

struct PhoneRecord {
    std::array<std::string, kPhoneFieldCount> Fields;

    // The field of that name (as in PhoneFields()); throws std::out_of_range for others.
    std::string& operator[](std::string_view name);
    const std::string& operator[](std::string_view name) const;
    bool operator==(const PhoneRecord&) const = default;
};

// Sets every field that has a new-session default to it; the others keep their text.
void SetNewSessionDefaults(PhoneRecord& record);

// The database's field list: each field a string of its width.
TDBFieldList PhoneFieldList();
// Component records: each field a length byte and Width characters, packed.
std::vector<uint8_t> EncodePhoneRecord(const PhoneRecord& record);
PhoneRecord DecodePhoneRecord(IniRecord bytes);

// Points the database at "Phone.Dat" in `dataDir` (found whatever its letter case)
// with the phonebook's fields and index.
void SetUpPhoneBook(TZidiCustomIniDBase& database, const std::string& dataDir);
PhoneRecord GetPhoneRecord(TZidiCustomIniDBase& database, std::string_view name);
void AddPhoneRecord(TZidiCustomIniDBase& database, const PhoneRecord& record);
// Stores an edited record that was loaded as `oldName`: rewritten in place when its
// name is unchanged (ignoring case), else the old record is replaced by one under
// the new name. A new name that another record already has raises the database's
// "Record already exists" before anything is removed.
// A change of letter case alone renames the record too.
void SavePhoneRecord(TZidiCustomIniDBase& database, std::string_view oldName, const PhoneRecord& record);
// A session name as the phonebook stores it: its first 20 characters.
std::string StoredPhoneName(std::string_view name);
// Why a session name cannot name a record of the file (after the cut to 20
// characters), or empty when it can: it would start with ";" or "[", hold "]"
// or "=", or begin or end with a blank.
std::string PhoneNameProblem(std::string_view name);

// ---- reading a session's fields ----

constexpr int kBaudRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Connection mode of a session: 1 dial out, 2 auto answer, 3 Winsock client,
// 4 Winsock server.
int SessionConnectionMode(const PhoneRecord& record);
// "Key", with an empty value made "ANSI" in the record too; "VT100A" and "VT220A"
// read as "VT100N" and "VT220N".
std::string SessionKeyMap(PhoneRecord& record);
// "Term" as a number; 1 when it is not one.
int SessionEmulatorType(const PhoneRecord& record);
// "Protocol" as the properties dialog preselects it: 7 unless a number in 0-10.
int SessionProtocolChoice(const PhoneRecord& record);
// "Port" "0": the device is a telephony line; otherwise the serial port number.
bool SessionUsesTapi(const PhoneRecord& record);
int SessionComNumber(const PhoneRecord& record);
// Telephony off when "Device" names a direct port.
bool SessionTapiModeOff(const PhoneRecord& record);
// The line settings; a choice outside its list takes the new-session default.
int SessionBaud(const PhoneRecord& record);
int SessionParity(const PhoneRecord& record);
int SessionDataBits(const PhoneRecord& record);
int SessionStopBits(const PhoneRecord& record);

struct SessionFlow {
    bool UseDTR = false, RequireDSR = false, UseRTS = false, RequireCTS = false;
    bool SoftwareTransmit = false, SoftwareReceive = false;
    int Xon = 17, Xoff = 19;
};
SessionFlow SessionFlowControl(const PhoneRecord& record);

// Protocol options with their fallbacks for text that is not a number.
int SessionKermitMaxLen(const PhoneRecord& record);
int SessionKermitMaxWindows(const PhoneRecord& record);
int SessionKermitTimeoutSecs(const PhoneRecord& record);
int SessionAsciiEOFTimeout(const PhoneRecord& record);

// A record with an FTP port is an FTP entry.
bool IsFtpEntry(const PhoneRecord& record);
