/*
 * Checks phone book sessions at three levels: the record and its byte encoding, the decoders that
 * turn its text fields into settings, and the Phone.Dat file that stores it. A record holds every
 * value as text, so the decoder tests set raw strings and expect numbers, flags or names, with a
 * fallback where the text is empty or unusable. The file tests pass records through a
 * TZidiIniDBase, which SetUpPhoneBook must attach to a directory before records are added, read or
 * saved. The session name is the key there, so the last tests also cover renames, name clashes and
 * names that are refused.
 */
#include "app/core/phone_record.h"

#include "app_fixture.h"
#include "ports/core/exceptions.h"

namespace {

// Starts from the new-session defaults and then overwrites. Name, Last and Image have to be set
// here because SetNewSessionDefaults leaves them as they were.
PhoneRecord Session(const std::string& name, const std::string& phone) {
    PhoneRecord r;
    SetNewSessionDefaults(r);
    r["Name"] = name;
    r["Phone"] = phone;
    r["Device"] = "Direct to COM2";
    r["Port"] = "2";
    r["Last"] = "12/12/26 10:00:00";
    r["Image"] = "3";
    return r;
}

TEST(PhoneRecordFields, FiftyFieldsWithTheirWidthsAndDefaults) {
    auto fields = PhoneFields();
    ASSERT_EQ(fields.size(), 50u);
    EXPECT_EQ(fields.front().Name, "Name");
    EXPECT_EQ(fields.back().Name, "fPassive");
    int bytes = 0;
    // Each field takes its width plus one length byte, so a Name of width 20 occupies 21 bytes.
    // Even an empty record encodes to the full size.
    for (const PhoneFieldInfo& f : fields) bytes += f.Width + 1;
    EXPECT_EQ(PhoneFieldList().RecordSize(), bytes);
    EXPECT_EQ(EncodePhoneRecord(PhoneRecord{}).size(), size_t(bytes));

    struct Case {
        const char* name;
        int width;
        const char* newDefault;  // null: kept from the current record
    };
    const Case cases[] = {{"Name", 20, nullptr},  {"Port", 1, "0"},        {"baud", 1, "7"},
                          {"RTSCTS", 1, "1"},     {"Xon", 3, "17"},        {"NameC", 1, "2"},
                          {"KBlock", 5, "80"},    {"EofTo", 5, "364"},     {"Last", 40, nullptr},
                          {"Init", 60, "ATZ"},    {"Image", 2, nullptr},   {"Wip", 40, "127.0.0.1"},
                          {"WPort", 10, "telnet"}, {"Key", 15, "ANSI"},    {"iconname", 128, ""},
                          {"fPassive", 1, "1"}};
    PhoneRecord kept;
    // Filling every field with a marker separates a field that is left alone, still "k", from one
    // that is reset to empty, such as iconname.
    for (auto& f : kept.Fields) f = "k";
    SetNewSessionDefaults(kept);
    for (const Case& c : cases) {
        int i = PhoneFieldIndex(c.name);
        // Stops the test on a negative index, which the cast to size_t below would turn into a
        // huge subscript.
        ASSERT_GE(i, 0) << c.name;
        EXPECT_EQ(fields[size_t(i)].Width, c.width) << c.name;
        EXPECT_EQ(kept[c.name], c.newDefault ? c.newDefault : "k") << c.name;
    }
    // Field lookup ignores case: "BAUD" finds the field spelled "baud".
    EXPECT_EQ(PhoneFieldIndex("BAUD"), 4);
    EXPECT_THROW(kept["NoSuchField"], std::out_of_range);
}

TEST(PhoneRecordFields, EncodeCutsToWidthAndDecodesBack) {
    PhoneRecord r = Session("A very long session name", "555-1234");
    // Port is one character wide, so "12" is encoded as "1".
    r["Port"] = "12";
    std::vector<uint8_t> bytes = EncodePhoneRecord(r);
    EXPECT_EQ(bytes[0], 20);  // the name's length byte
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 21), "A very long session ");
    PhoneRecord back = DecodePhoneRecord(bytes);
    EXPECT_EQ(back["Name"], "A very long session ");
    EXPECT_EQ(back["Port"], "1");
    // Only Name and Port were cut. With their full values put back, the comparison proves that all
    // the other fields survived the round trip unchanged.
    back["Name"] = r["Name"];
    back["Port"] = r["Port"];
    EXPECT_EQ(back, r);

    bytes[0] = 200;  // a length byte beyond the width is held to it
    EXPECT_EQ(DecodePhoneRecord(bytes)["Name"].size(), 20u);
    // Ten bytes are fewer than the fixed record size, and the decoder throws on that instead of
    // returning a partly filled record.
    bytes.resize(10);
    EXPECT_THROW(DecodePhoneRecord(bytes), std::invalid_argument);
}

TEST(PhoneRecordDecoding, ConnectionModeFromTypeAnswerAndWinsockMode) {
    struct Case {
        const char *contype, *aa, *wmode;
        int mode;
    };
    // With Contype "0" the mode follows AA: "1" gives 2, while "0" or empty gives 1, even when
    // Wmode is "1". An empty Contype does not count as "0": the last row gives 4.
    const Case cases[] = {{"0", "0", "0", 1}, {"0", "1", "1", 2}, {"0", "", "1", 1},
                          {"1", "1", "0", 3}, {"1", "0", "1", 4}, {"", "0", "x", 4}};
    for (const Case& c : cases) {
        PhoneRecord r;
        r["Contype"] = c.contype;
        r["AA"] = c.aa;
        r["Wmode"] = c.wmode;
        EXPECT_EQ(SessionConnectionMode(r), c.mode) << c.contype << c.aa << c.wmode;
    }
}

TEST(PhoneRecordDecoding, FieldsWithFallbacks) {
    PhoneRecord r;
    SetNewSessionDefaults(r);
    EXPECT_EQ(SessionBaud(r), 38400);
    EXPECT_EQ(SessionDataBits(r), 8);
    EXPECT_EQ(SessionStopBits(r), 1);
    EXPECT_TRUE(SessionUsesTapi(r));

    struct Case {
        const char* field;
        const char* text;
        int (*decode)(const PhoneRecord&);
        int expected;
    };
    // Fallbacks belong to the decoders and can differ from the new-session defaults: an empty
    // KBlock gives 64 though a new session stores "80", and an unreadable EofTo gives 5, not 364.
    // Some fields hold codes, not the value itself: baud "0" means 300 and "9" means 115200, Data
    // "3" means 5 bits, Stop "1" means 2. Protocol "12" is numeric but still falls back to 7,
    // while "10" is kept.
    const Case cases[] = {
        {"Term", "", SessionEmulatorType, 1},       {"Term", "5", SessionEmulatorType, 5},
        {"Term", "x", SessionEmulatorType, 1},      {"Protocol", "12", SessionProtocolChoice, 7},
        {"Protocol", "0", SessionProtocolChoice, 0}, {"Protocol", "ab", SessionProtocolChoice, 7},
        {"Protocol", "10", SessionProtocolChoice, 10}, {"baud", "9", SessionBaud, 115200},
        {"baud", "0", SessionBaud, 300},            {"baud", "x", SessionBaud, 38400},
        {"Data", "3", SessionDataBits, 5},          {"Stop", "1", SessionStopBits, 2},
        {"Parity", "2", SessionParity, 2},          {"Port", "7", SessionComNumber, 7},
        {"KBlock", "", SessionKermitMaxLen, 64},    {"KBlock", "1024", SessionKermitMaxLen, 1024},
        {"KWindows", "?", SessionKermitMaxWindows, 0}, {"KTimeout", "-", SessionKermitTimeoutSecs, 5},
        {"EofTo", "abc", SessionAsciiEOFTimeout, 5}, {"EofTo", "364", SessionAsciiEOFTimeout, 364},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one changed field from affecting the next decoder.
        PhoneRecord one = r;
        one[c.field] = c.text;
        EXPECT_EQ(c.decode(one), c.expected) << c.field << "=" << c.text;
    }
}

TEST(PhoneRecordDecoding, KeyMapDeviceFlowAndFtp) {
    PhoneRecord r;
    EXPECT_EQ(SessionKeyMap(r), "ANSI");
    EXPECT_EQ(r["Key"], "ANSI") << "an empty key map is made ANSI in the record";
    // "VT220A" is the one name here that is replaced, by "VT220N"; "VT52" comes back as stored.
    r["Key"] = "VT220A";
    EXPECT_EQ(SessionKeyMap(r), "VT220N");
    r["Key"] = "VT52";
    EXPECT_EQ(SessionKeyMap(r), "VT52");

    r["Device"] = "Direct to COM3";
    EXPECT_TRUE(SessionTapiModeOff(r));
    r["Device"] = "Standard Modem";
    EXPECT_FALSE(SessionTapiModeOff(r));

    struct Case {
        const char *dtr, *rts, *swt, *swr;
        bool dtrOn, rtsOn, tx, rx;
    };
    const Case cases[] = {{"1", "0", "0", "0", true, false, false, false},
                          {"0", "1", "1", "1", false, true, true, true},
                          {"0", "0", "1", "0", false, false, true, false},
                          {"0", "0", "0", "1", false, false, false, true}};
    // The same record serves all cases, so each pass sets all four switches and leaves nothing
    // over from the case before.
    for (const Case& c : cases) {
        r["DTRDSR"] = c.dtr;
        r["RTSCTS"] = c.rts;
        r["SWTrans"] = c.swt;
        r["SWRec"] = c.swr;
        SessionFlow flow = SessionFlowControl(r);
        EXPECT_EQ(flow.UseDTR && flow.RequireDSR, c.dtrOn);
        EXPECT_EQ(flow.UseRTS && flow.RequireCTS, c.rtsOn);
        EXPECT_EQ(flow.SoftwareTransmit, c.tx);
        EXPECT_EQ(flow.SoftwareReceive, c.rx);
    }
    // This record never received the new-session defaults, so the 17 is the decoder's own fallback
    // for 300, which does not fit in a byte. Xoff "20" is in range and is used as it stands.
    r["Xon"] = "300";
    r["Xoff"] = "20";
    EXPECT_EQ(SessionFlowControl(r).Xon, 17);
    EXPECT_EQ(SessionFlowControl(r).Xoff, 20);

    // An entry counts as FTP once fPort has a value; here it is still empty.
    EXPECT_FALSE(IsFtpEntry(r));
    r["fPort"] = "21";
    EXPECT_TRUE(IsFtpEntry(r));
}

class PhoneBook : public AppDirTest {
protected:
    std::string DataDir() const { return Path("home"); }
};

TEST_F(PhoneBook, SeveralEntriesRoundTripThroughThePhoneBookFile) {
    std::vector<PhoneRecord> sessions = {Session("Work", "555-0001"), Session("Home BBS", "555-0002"),
                                         Session("Telnet box", "")};
    sessions[2]["Contype"] = "1";
    sessions[2]["Wip"] = "127.0.0.1";
    sessions[2]["WPort"] = "2323";
    sessions[2]["Script"] = "";  // an empty field is stored as no key
    sessions[1]["fPass"] = "#";  // read back as empty, as every "#" value is
    {
        // The inner scope destroys this database before the file is read, so the checks below see
        // what reached the disk and not what is held in memory.
        TZidiIniDBase pdb;
        SetUpPhoneBook(pdb, DataDir());
        for (const PhoneRecord& r : sessions) AddPhoneRecord(pdb, r);
        EXPECT_EQ(pdb.RecordCount(), 3);
    }
    std::string text = Contents(DataDir() + "/Phone.Dat");
    // The index lists sessions in the order they were added, each name as a key with "#" for its
    // empty value.
    EXPECT_NE(text.find("[Index]\r\nWork=#\r\nHome BBS=#\r\nTelnet box=#\r\n"), std::string::npos) << text;

    TZidiIniDBase pdb;
    SetUpPhoneBook(pdb, DataDir());
    EXPECT_EQ(pdb.GetIndex(), (std::vector<std::string>{"Work", "Home BBS", "Telnet box"}));
    sessions[1]["fPass"] = "";
    for (const PhoneRecord& r : sessions) EXPECT_EQ(GetPhoneRecord(pdb, r["Name"]), r) << r["Name"];
}

TEST_F(PhoneBook, EditsRenamesAndARenameOntoAnotherSessionLosesNothing) {
    TZidiIniDBase pdb;
    SetUpPhoneBook(pdb, DataDir());
    AddPhoneRecord(pdb, Session("Work", "1"));
    AddPhoneRecord(pdb, Session("Home", "2"));

    PhoneRecord work = GetPhoneRecord(pdb, "work");
    work["Phone"] = "11";
    work["Name"] = "WORK";  // same name in other letters: the key follows
    SavePhoneRecord(pdb, "Work", work);
    // The second argument of SavePhoneRecord is the old key. A changed key moves the session to
    // the end of the index: Work, Home becomes Home, WORK.
    EXPECT_EQ(pdb.GetIndex(), (std::vector<std::string>{"Home", "WORK"}));
    EXPECT_EQ(GetPhoneRecord(pdb, "Work")["Phone"], "11");
    work["Phone"] = "12";
    SavePhoneRecord(pdb, "WORK", work);  // the same name: an update in place
    EXPECT_EQ(pdb.GetIndex(), (std::vector<std::string>{"Home", "WORK"}));
    work["Phone"] = "11";

    work["Name"] = "Office";
    SavePhoneRecord(pdb, "WORK", work);
    EXPECT_EQ(pdb.GetIndex(), (std::vector<std::string>{"Home", "Office"}));

    // "home" differs from the existing "Home" only in case, yet it is the same key. The save must
    // throw before it removes or overwrites anything, so both sessions keep their phone numbers,
    // "11" and "2".
    PhoneRecord clash = GetPhoneRecord(pdb, "Office");
    clash["Name"] = "home";
    EXPECT_THROW(SavePhoneRecord(pdb, "Office", clash), ERecordExists);
    EXPECT_EQ(pdb.GetIndex(), (std::vector<std::string>{"Home", "Office"}));
    EXPECT_EQ(GetPhoneRecord(pdb, "Office")["Phone"], "11");
    EXPECT_EQ(GetPhoneRecord(pdb, "Home")["Phone"], "2");
}

TEST(PhoneName, NamesThatCannotKeyARecordAreRefusedWithTheReason) {
    const std::string longName = "A name well past twenty characters";
    struct Case {
        std::string name, problem;
    };
    // An empty problem means the name is accepted. Names are judged after the cut to 20
    // characters, so a late "]" does no harm, but a blank in 20th place becomes a trailing one.
    // The refused characters have a meaning in the file, where a name serves as a [section]
    // heading and as a key before "=". "[Index]" breaks two rules, and the opening "[" is the one
    // reported.
    const Case cases[] = {
        {"Home BBS", ""},
        {longName, ""},
        {"Twenty characters ok ] after", ""},  // the "]" is cut off
        {"", "The session needs a name."},
        {";comment", "A session name cannot start with \";\"."},
        {"[Index]", "A session name cannot start with \"[\"."},
        {"a]b", "A session name cannot hold \"]\"."},
        {"a=b", "A session name cannot hold \"=\"."},
        {" lead", "A session name cannot begin or end with a blank."},
        {"trail ", "A session name cannot begin or end with a blank."},
        {"Nineteen characters x", "A session name cannot begin or end with a blank."},  // blank at the cut
    };
    for (const Case& c : cases) EXPECT_EQ(PhoneNameProblem(c.name), c.problem) << '"' << c.name << '"';
    EXPECT_EQ(StoredPhoneName(longName), longName.substr(0, 20));
}

TEST_F(PhoneBook, AnExistingFileIsFoundWhateverItsCase) {
    // The Old section has its own Phone, an explicitly empty baud and no Init, so one record
    // covers a stored value, the "#" form and the fallback to [Defaults].
    Put(DataDir() + "/PHONE.DAT",
        "[Index]\r\nOld=#\r\n[Defaults]\r\n_Entries=1\r\nInit=ATZ\r\n[Old]\r\nPhone=42\r\nbaud=#\r\n");
    TZidiIniDBase pdb;
    SetUpPhoneBook(pdb, DataDir());
    PhoneRecord old = GetPhoneRecord(pdb, "Old");
    EXPECT_EQ(old["Phone"], "42");
    EXPECT_EQ(old["baud"], "");
    EXPECT_EQ(old["Init"], "ATZ") << "a missing key takes the file's default";
    EXPECT_EQ(SessionBaud(old), 38400);
    // Opening must use the file already there; on a case-sensitive file system a new Phone.Dat
    // beside PHONE.DAT would split the sessions between two files.
    EXPECT_FALSE(std::filesystem::exists(DataDir() + "/Phone.Dat"));
}

}  // namespace
