/*
 * Defines the phonebook's record layout and turns records into the packed bytes the database
 * takes, and back. One table, kFields, drives the field lookup, the new-session defaults, the
 * database's field list and both codecs, so they agree on order and widths. SetUpPhoneBook has to
 * run on a database before records go through it. The Session functions at the end read a record's
 * text as numbers and choices, with a fixed fallback where the text does not fit.
 */
#include "app/core/phone_record.h"

#include "platform/ini_file.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "ports/core/zidi_base.h"

#include <stdexcept>

namespace {

// An entry's position is its index in PhoneRecord::Fields and its place in the encoded bytes, so
// moving one or changing a width makes existing encoded records decode wrongly. Widths must stay
// at or below 255, as the length is stored in one byte, and "Name" must stay first because
// StoredPhoneName takes its width from entry 0.
constexpr PhoneFieldInfo kFields[kPhoneFieldCount] = {
    {"Name", 20, false, ""},       {"Phone", 40, false, ""},        {"Device", 80, false, ""},
    {"Port", 1, true, "0"},        {"baud", 1, true, "7"},          {"Parity", 1, true, "0"},
    {"Data", 1, true, "0"},        {"Stop", 1, true, "0"},          {"DTRDSR", 1, true, "0"},
    {"RTSCTS", 1, true, "1"},      {"SWTrans", 1, true, "0"},       {"SWRec", 1, true, "0"},
    {"Xon", 3, true, "17"},        {"Xoff", 3, true, "19"},         {"Hincom", 1, true, "0"},
    {"IncOut", 1, true, "0"},      {"RtsLow", 1, true, "0"},        {"Abortcd", 1, true, "1"},
    {"NameC", 1, true, "2"},       {"FileOver", 1, true, "1"},      {"SkipNew", 1, true, "0"},
    {"Crash", 1, true, "0"},       {"Z8K", 1, true, "0"},           {"Fileman", 1, true, "4"},
    {"KBlock", 5, true, "80"},     {"KWindows", 5, true, "0"},      {"KTimeout", 5, true, "5"},
    {"CharDelay", 5, true, "0"},   {"Linedelay", 5, true, "0"},     {"EofTo", 5, true, "364"},
    {"CRTrans", 1, true, "0"},     {"LFTrans", 1, true, "0"},       {"Script", 80, true, ""},
    {"AA", 1, true, "0"},          {"Last", 40, false, ""},         {"Init", 60, true, "ATZ"},
    {"Image", 2, false, ""},       {"Wip", 40, true, "127.0.0.1"},  {"WPort", 10, true, "telnet"},
    {"Contype", 5, true, "0"},     {"Wmode", 5, true, "0"},         {"Key", 15, true, "ANSI"},
    {"Protocol", 2, true, "7"},    {"Term", 2, true, "1"},          {"iconname", 128, true, ""},
    {"fName", 30, true, ""},       {"fPass", 20, true, ""},         {"fHost", 30, true, ""},
    {"fPort", 5, true, ""},        {"fPassive", 1, true, "1"},
};

constexpr std::string_view kPhoneBookFile = "Phone.Dat";

int NumberOr(const std::string& text, int fallback) {
    int value = 0;
    return PCharToInt(text, value) ? value : fallback;
}

// A list index within [0, count), else the fallback.
int ChoiceOr(const std::string& text, int count, int fallback) {
    // Text that is no number becomes the fallback and then passes the test below. With count 10
    // and fallback 7, "3" gives 3 while "12" and "x" give 7.
    int value = NumberOr(text, fallback);
    return value >= 0 && value < count ? value : fallback;
}

int FieldIndexOrThrow(std::string_view name) {
    int index = PhoneFieldIndex(name);
    if (index < 0) throw std::out_of_range("no phonebook field " + std::string(name));
    return index;
}

}  // namespace

std::span<const PhoneFieldInfo, kPhoneFieldCount> PhoneFields() { return kFields; }

int PhoneFieldIndex(std::string_view name) {
    for (int i = 0; i < kPhoneFieldCount; ++i)
        if (platform::EqualsIgnoreCase(kFields[i].Name, name)) return i;
    return -1;
}

std::string& PhoneRecord::operator[](std::string_view name) { return Fields[size_t(FieldIndexOrThrow(name))]; }

const std::string& PhoneRecord::operator[](std::string_view name) const {
    return Fields[size_t(FieldIndexOrThrow(name))];
}

// A default may be empty: "Script" is cleared here, while "Name", "Phone", "Device", "Last" and
// "Image" have no default and stay as they are.
void SetNewSessionDefaults(PhoneRecord& record) {
    for (int i = 0; i < kPhoneFieldCount; ++i)
        if (kFields[i].HasDefault) record.Fields[size_t(i)] = std::string(kFields[i].Default);
}

TDBFieldList PhoneFieldList() {
    TDBFieldList list;
    for (const PhoneFieldInfo& field : kFields) list.Add(TDBFieldInfo(std::string(field.Name), uint16_t(field.Width)));
    return list;
}

// "BBS" in the 20-wide "Name" becomes the byte 3, the three letters and 17 zero bytes, 21 in all.
// The padding keeps every field at a fixed offset.
std::vector<uint8_t> EncodePhoneRecord(const PhoneRecord& record) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kPhoneFieldCount; ++i) {
        const std::string& text = record.Fields[size_t(i)];
        size_t width = size_t(kFields[i].Width);
        size_t length = std::min(text.size(), width);
        bytes.push_back(uint8_t(length));
        bytes.insert(bytes.end(), text.begin(), text.begin() + std::ptrdiff_t(length));
        bytes.insert(bytes.end(), width - length, 0);
    }
    return bytes;
}

PhoneRecord DecodePhoneRecord(IniRecord bytes) {
    PhoneRecord record;
    size_t at = 0;
    for (int i = 0; i < kPhoneFieldCount; ++i) {
        size_t width = size_t(kFields[i].Width);
        if (at + 1 + width > bytes.size()) throw std::invalid_argument("phonebook record too short");
        // A length byte above the field's width is cut to it, so the text never runs into the next
        // field.
        size_t length = std::min<size_t>(bytes[at], width);
        record.Fields[size_t(i)].assign(reinterpret_cast<const char*>(bytes.data() + at + 1), length);
        at += 1 + width;
    }
    return record;
}

void SetUpPhoneBook(TZidiCustomIniDBase& database, const std::string& dataDir) {
    std::string dir = dataDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    database.SetFieldList(PhoneFieldList());
    database.SetIndexedField("Name");
    // The database finds an existing file whatever its letter case.
    database.SetFileName(dir + std::string(kPhoneBookFile));
}

PhoneRecord GetPhoneRecord(TZidiCustomIniDBase& database, std::string_view name) {
    // The buffer takes its size from the field list, so the database must have been set up first.
    std::vector<uint8_t> bytes(size_t(database.FieldList().RecordSize()));
    database.GetRecord(name, bytes);
    return DecodePhoneRecord(bytes);
}

void AddPhoneRecord(TZidiCustomIniDBase& database, const PhoneRecord& record) {
    database.AddRecord(EncodePhoneRecord(record));
}

void SavePhoneRecord(TZidiCustomIniDBase& database, std::string_view oldName, const PhoneRecord& record) {
    // Compare the name as the database will store it: cut to the field's width.
    const std::string newName = StoredPhoneName(record["Name"]);
    // Checked before anything changes. A name that differs from the old one only in case is the
    // record being edited, not a rival.
    if (!platform::EqualsIgnoreCase(newName, oldName) && database.KeyExists(newName))
        CheckException(nullptr, ecRecordExists);
    // An unchanged spelling and a really different name both go through UpdateRecord; "bbs"
    // renamed to "BBS" goes on to the lines below.
    if (newName == oldName || !platform::EqualsIgnoreCase(newName, oldName))
        return database.UpdateRecord(oldName, EncodePhoneRecord(record));
    // Only the letter case changed: the database would keep the old key, so the
    // record goes under the new one, and comes back if that cannot be written.
    const PhoneRecord old = GetPhoneRecord(database, oldName);
    // The old record has been read by now; from here on that copy is what can restore it.
    database.DeleteRecord(oldName);
    try {
        database.AddRecord(EncodePhoneRecord(record));
    } catch (...) {
        database.AddRecord(EncodePhoneRecord(old));
        throw;
    }
}

std::string StoredPhoneName(std::string_view name) { return std::string(name.substr(0, size_t(kFields[0].Width))); }

std::string PhoneNameProblem(std::string_view name) {
    // All tests look at the cut name: a "=" in the 21st place does no harm, but a blank in the
    // 20th is refused even if more text follows.
    const std::string stored = StoredPhoneName(name);
    if (stored.empty()) return "The session needs a name.";
    if (stored.front() == ';' || stored.front() == '[')
        return "A session name cannot start with \"" + stored.substr(0, 1) + "\".";
    for (char c : {']', '='})
        if (stored.find(c) != std::string::npos) return std::string("A session name cannot hold \"") + c + "\".";
    if (stored.front() == ' ' || stored.back() == ' ') return "A session name cannot begin or end with a blank.";
    return "";
}

// "Contype" picks the pair and a second field the mode within it: "0" with "AA" at "1" gives 2;
// any other "Contype" with "Wmode" at "0" gives 3.
int SessionConnectionMode(const PhoneRecord& record) {
    if (record["Contype"] == "0") return record["AA"] == "1" ? 2 : 1;
    return record["Wmode"] != "0" ? 4 : 3;
}

std::string SessionKeyMap(PhoneRecord& record) {
    // A reference into the record, so the "ANSI" below is stored there; the VT names change only
    // in the result.
    std::string& key = record["Key"];
    if (key.empty()) key = "ANSI";
    if (key == "VT100A") return "VT100N";
    if (key == "VT220A") return "VT220N";
    return key;
}

int SessionEmulatorType(const PhoneRecord& record) { return NumberOr(record["Term"], 1); }

int SessionProtocolChoice(const PhoneRecord& record) { return ChoiceOr(record["Protocol"], 11, 7); }

bool SessionUsesTapi(const PhoneRecord& record) { return record["Port"] == "0"; }

int SessionComNumber(const PhoneRecord& record) { return NumberOr(record["Port"], 0); }

bool SessionTapiModeOff(const PhoneRecord& record) {
    return record["Device"].find("Direct") != std::string::npos;
}

// The count 10 matches the entries of kBaudRates, so the index stays inside the table; the
// fallback 7 is 38400.
int SessionBaud(const PhoneRecord& record) { return kBaudRates[ChoiceOr(record["baud"], 10, 7)]; }

int SessionParity(const PhoneRecord& record) { return ChoiceOr(record["Parity"], 5, 0); }

// Choices 0 to 3 mean 8, 7, 6 and 5 data bits.
int SessionDataBits(const PhoneRecord& record) { return 8 - ChoiceOr(record["Data"], 4, 0); }

int SessionStopBits(const PhoneRecord& record) { return ChoiceOr(record["Stop"], 2, 0) + 1; }

SessionFlow SessionFlowControl(const PhoneRecord& record) {
    SessionFlow flow;
    flow.UseDTR = flow.RequireDSR = record["DTRDSR"] == "1";
    flow.UseRTS = flow.RequireCTS = record["RTSCTS"] == "1";
    flow.SoftwareTransmit = record["SWTrans"] == "1";
    flow.SoftwareReceive = record["SWRec"] == "1";
    flow.Xon = ChoiceOr(record["Xon"], 256, 17);
    flow.Xoff = ChoiceOr(record["Xoff"], 256, 19);
    return flow;
}

// These four replace only text that is not a number; a number is passed on without a range check.
int SessionKermitMaxLen(const PhoneRecord& record) { return NumberOr(record["KBlock"], 64); }
int SessionKermitMaxWindows(const PhoneRecord& record) { return NumberOr(record["KWindows"], 0); }
int SessionKermitTimeoutSecs(const PhoneRecord& record) { return NumberOr(record["KTimeout"], 5); }
int SessionAsciiEOFTimeout(const PhoneRecord& record) { return NumberOr(record["EofTo"], 5); }

bool IsFtpEntry(const PhoneRecord& record) { return !record["fPort"].empty(); }
