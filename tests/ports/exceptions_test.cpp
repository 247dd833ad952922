/*
 * Checks how numeric error codes become exceptions and texts. A table of codes is run through
 * CheckException, and what it throws is compared by exact class, by branch, by stored code and by
 * message. Further tests cover codes that are handed back instead of thrown, exceptions built
 * directly from a code or a string, and the lookup from code to text. The last test sweeps a whole
 * range of codes, so a class that carries a code but has no text is found without a table row of
 * its own.
 */
#include "ports/core/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "ports/core/error_codes.h"
#include "ports/core/error_text.h"
#include "ports/core/zidi_base.h"

namespace {

// `type` can be a reference because type_info objects cannot be copied and last until the program
// ends.
struct RaiseCase {
    int code;
    const std::type_info& type;
    std::function<bool(const std::exception&)> isA;  // the branch it belongs to
    int errorCode;
    std::string message;
};

// The pointer form of dynamic_cast gives null on a mismatch instead of throwing. Classes derived
// from E pass as well, unlike the exact typeid comparison in the test.
template <class E>
std::function<bool(const std::exception&)> Is() {
    return [](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; };
}

// Any other class, such as the EOutOfMemory of the -8 row, counts as 0.
int ErrorCodeOf(const std::exception& error) {
    if (auto* zidi = dynamic_cast<const EZIDIException*>(&error)) return zidi->ErrorCode();
    if (auto* io = dynamic_cast<const EInOutError*>(&error)) return io->ErrorCode();
    return 0;
}

TEST(CheckException, RaisesTheClassOfEachCode) {
    // Several rows probe gaps: -6005, -7009, -10061, -1 and -163 have no class of their own and
    // give the plain EZIDIException with code 0. From -2 to -162 lie codes that raise EInOutError
    // with the sign removed, but -8 within that span raises EOutOfMemory.
    const RaiseCase cases[] = {
        {-5001, typeid(EZIDIException), Is<Exception>(), 0, "Zidi exception"},
        {-5002, typeid(ETriggerTooLong), Is<ETrigger>(), -5002, "Data trigger too long"},
        {-5003, typeid(EBadTriggerHandle), Is<ETrigger>(), -5003, "Bad trigger handle"},
        {-1002, typeid(EBadArgument), Is<EGeneral>(), -1002, "Bad argument passed to function"},
        {-2011, typeid(ENoPortSelected), Is<EOpenComm>(),
         -2011, "The ComNumber property of the TZidiComPort has not been set"},
        {-3004, typeid(EPutBlockFail), Is<ESerialIO>(), -3004, "Failed to put entire block"},
        {-4005, typeid(EAlreadyDialing), Is<EModem>(), -4005, "Dialer is already dialing"},
        {-6006, typeid(EProtocol), Is<EZIDIException>(), -6006, "Fatal time out"},
        {-6005, typeid(EZIDIException), Is<Exception>(), 0, "Zidi exception"},
        {-7003, typeid(EInternal), Is<EGeneral>(), -7003, "No fields defined in database"},
        {-7010, typeid(EDatabaseFull), Is<EINI>(), -7010, "Maximum database records (999) reached"},
        {-7009, typeid(EZIDIException), Is<Exception>(), 0, "Zidi exception"},
        {-8060, typeid(EFaxBadMachine), Is<EFax>(), -8060, ErrorCodeText(-8060)},
        {-13801, typeid(ETapiAllocated), Is<ETapi>(), -13801, "Already allocated"},
        {-13934, typeid(ETapiUnexpected), Is<ETapi>(), -13934, "Unexpected TAPI error"},
        {-13940, typeid(ETapiWaveFail), Is<ETapi>(), -13940, "Unable to read wave file data"},
        {-10061, typeid(EZIDIException), Is<Exception>(), 0, "Zidi exception"},
        {-2, typeid(EInOutError), Is<Exception>(), 2, "File not found"},
        {-162, typeid(EInOutError), Is<Exception>(), 162, "General failure"},
        {-8, typeid(EOutOfMemory), Is<Exception>(), 0, "Insufficient memory"},
        {-1, typeid(EZIDIException), Is<Exception>(), 0, "Zidi exception"},
        {-163, typeid(EZIDIException), Is<Exception>(), 0, "Zidi exception"},
    };
    TZidiBaseComponent port;
    for (const RaiseCase& c : cases) {
        try {
            CheckException(&port, c.code);
            // Records the failure without leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << c.code << " did not raise";
        } catch (const std::exception& error) {
            // The exception is caught by reference, so typeid sees the class actually thrown and
            // not std::exception.
            EXPECT_EQ(typeid(error), c.type) << c.code << ": " << typeid(error).name();
            EXPECT_TRUE(c.isA(error)) << c.code;
            EXPECT_EQ(ErrorCodeOf(error), c.errorCode) << c.code;
            EXPECT_EQ(error.what(), c.message) << c.code;
            // The -8060 row takes its expected text from ErrorCodeText itself, so an empty text
            // there would match an empty message. This check catches that.
            EXPECT_FALSE(c.message.empty()) << c.code;
        }
    }
}

TEST(CheckException, ReturnsSuccessAndCodesOfALoadingComponent) {
    TZidiBaseComponent port;
    EXPECT_EQ(CheckException(&port, 0), 0);
    EXPECT_EQ(CheckException(&port, 1234), 1234);
    EXPECT_EQ(CheckException(nullptr, 5), 5);
    port.SetLoading(true);
    // While the component is loading, negative codes come back as values, both the library's own
    // and the I/O kind.
    EXPECT_EQ(CheckException(&port, -5002), -5002);
    EXPECT_EQ(CheckException(&port, -2), -2);
    port.Loaded();
    EXPECT_THROW(CheckException(&port, -5002), ETriggerTooLong);
    // A null component counts as one that is not loading, so the code throws.
    EXPECT_THROW(CheckException(nullptr, -5002), ETriggerTooLong);
}

TEST(ExceptionClasses, CreateAndCreateMsg) {
    ETriggerTooLong fromCode(-5002);
    EXPECT_EQ(fromCode.ErrorCode(), -5002);
    EXPECT_STREQ(fromCode.what(), "Data trigger too long");
    // Built from a string, the exception has no code and reports 0.
    EBadFieldList fromText(std::string("custom"));
    EXPECT_EQ(fromText.ErrorCode(), 0);
    EXPECT_EQ(fromText.Message(), "custom");
    EZidiSocketException socket(9007);
    EXPECT_EQ(socket.ErrorCode(), 9007);
    EXPECT_STREQ(socket.what(), "Cannot resolve destination address");
}

TEST(ErrorText, SignIsIgnoredAndTheSystemTextIsTheFallback) {
    EXPECT_EQ(ErrorCodeText(-2011), ErrorCodeText(2011));
    EXPECT_EQ(ErrorCodeText(2011), "The ComNumber property of the TZidiComPort has not been set");
    EXPECT_EQ(ErrorCodeText(-1003), "Got quit message");
    EXPECT_EQ(ErrorCodeText(0), "OK");
    EXPECT_EQ(ErrorMsg(-10061), ErrorCodeText(10061));
    EXPECT_FALSE(ErrorMsg(10061).empty());
    // Not in the table: the system's message, made one line with single blanks.
    EXPECT_EQ(ErrorCodeText(995),
              "The I/O operation has been aborted because of either a thread exit or an application request. ");
    EXPECT_EQ(ErrorCodeText(1234), "");  // unknown to the system too
    // -2 - 65536 is -65538, or 0xFFFEFFFE. Its low 16 bits are 0xFFFE, which is -2 as a signed
    // value. ErrorMsg does not shorten the code this way and so finds nothing.
    EXPECT_EQ(ErrorCodeText(-2 - 65536), "File not found");  // taken as 16 bits
    EXPECT_EQ(ErrorMsg(-2 - 65536), "");
}

TEST(ErrorText, EveryCodeWithAClassHasAText) {
    // The null component makes sure no code is held back. Only EZIDIException is caught, so any
    // other exception from this range fails the test.
    for (int code = -1000; code >= -14000; --code) {
        try {
            CheckException(nullptr, code);
        } catch (const EZIDIException& error) {
            // Code 0 marks the generic fallback, which codes without a class share; only classes
            // that keep their code are checked.
            if (error.ErrorCode() != 0) {
                EXPECT_NE(error.Message(), "") << code;
            }
        }
    }
}

} // namespace
