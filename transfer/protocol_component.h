/*
 * Puts one set of properties in front of two stores. Most inline accessors read and write the
 * shared record, which the engines and the file hooks work on directly, so a new value counts as
 * soon as that field is next read. Options that belong to a single protocol sit in a separate
 * block instead. The ZMODEM, Kermit and ASCII rows of the engine table have routines that copy
 * their share of that block into the engine, which is why a value can be chosen before its
 * protocol is. Results come back through the record too, so the run-time getters show its state at
 * the moment of the call.
 */
#pragma once
// The component through which the program transfers files: it owns the
// protocol record, sets its options, picks the engine for the protocol type,
// starts and cancels transfers, and turns the engines' messages to its hidden
// window into operations and events on the thread that created it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/message_window.h"
#include "ports/core/zidi_base.h"
#include "transfer/protocol_partners.h"
#include "transfer/protocol_record.h"
#include "transfer/zmodem_options.h"

class TZidiCustomComPort;
class TZidiCustomProtocol;

// The same four values serve both the carriage return and the line feed setting; the ASCII option
// routine hands the two to the engine together, carriage return first.
enum TAsciiEOLTranslation : uint8_t { aetNone, aetStrip, aetAddCRBefore, aetAddLFAfter };

using TProtocolAcceptEvent = std::function<void(TZidiCustomProtocol* cp, bool& accept, std::string& fileName)>;
using TProtocolErrorEvent = std::function<void(TZidiCustomProtocol* cp, int errorCode)>;
using TProtocolFinishEvent = std::function<void(TZidiCustomProtocol* cp, int errorCode)>;
using TProtocolLogEvent = std::function<void(TZidiCustomProtocol* cp, uint16_t log)>;
using TProtocolNextFileEvent = std::function<void(TZidiCustomProtocol* cp, std::string& fileName)>;
using TProtocolResumeEvent = std::function<void(TZidiCustomProtocol* cp, TWriteFailAction& resume)>;
using TProtocolStatusEvent = std::function<void(TZidiCustomProtocol* cp, uint16_t options)>;

// The protocol-specific options the component keeps across a change of type.
struct KeptProtocolOptions {
    // Counted in ticks, unlike KermitTimeoutSecs below, which is in seconds. The XMODEM and YMODEM
    // rows of the engine table have no option routine, so this value does not reach the record by
    // that path as the ZMODEM, Kermit and ASCII ones do.
    int32_t XYmodemBlockWait = 91;
    bool ZmodemOptionOverride = false;
    // Not passed on as a field of its own: the ZMODEM option routine merges it as a flag bit into
    // the same number as ZmodemFileOption, so the two must be kept apart here to be read back
    // separately.
    bool ZmodemSkipNoFile = false;
    TZmodemFileOptions ZmodemFileOption = zfoWriteNewer;
    bool ZmodemRecover = false;
    bool Zmodem8K = false;
    int32_t ZmodemFinishRetry = 0;
    // One number covers two Kermit settings. Up to kermit::kMaxShortLen it is written as the
    // ordinary packet length with the long length set to 0; above that limit only the long length
    // is written.
    int32_t KermitMaxLen = 80;
    int32_t KermitMaxWindows = 0;
    int32_t KermitSWCTurnDelay = 0;
    int32_t KermitTimeoutSecs = 5;
    char KermitPadCharacter = 0;
    int32_t KermitPadCount = 0;
    // Code 13 is the carriage return, the same character AsciiEOLChar starts with; the two are
    // independent and go to different engines.
    char KermitTerminator = 13;
    char KermitCtlPrefix = '#';
    char KermitHighbitPrefix = 'Y';
    char KermitRepeatPrefix = '~';
    int32_t AsciiCharDelay = 0;
    int32_t AsciiLineDelay = 0;
    char AsciiEOLChar = 13;
    TAsciiEOLTranslation AsciiCRTranslation = aetNone;
    TAsciiEOLTranslation AsciiLFTranslation = aetNone;
    int32_t AsciiEOFTimeout = 364;
};

class TZidiCustomProtocol : public TZidiBaseComponent {
public:
    explicit TZidiCustomProtocol(TZidiBaseComponent* owner = nullptr);
    ~TZidiCustomProtocol() override;

    // ---- links ----
    TZidiCustomComPort* ComPort() const { return comPort_; }
    void SetComPort(TZidiCustomComPort* port);
    TZidiAbstractStatus* StatusDisplay() const { return statusDisplay_; }
    void SetStatusDisplay(TZidiAbstractStatus* display);
    TZidiProtocolLogBase* ProtocolLog() const { return protocolLog_; }
    void SetProtocolLog(TZidiProtocolLogBase* log);

    // ---- the type ----
    TProtocolType ProtocolType() const { return protocolType_; }
    void SetProtocolType(TProtocolType type);

    // ---- options held in the record ----
    std::string DestinationDirectory() const { return rec_->DestDir; }
    void SetDestinationDirectory(const std::string& dir) { rec_->DestDir = dir; }
    std::string FileMask() const { return rec_->SearchMask; }
    void SetFileMask(const std::string& mask);
    std::string FileName() const { return rec_->PathName; }
    void SetFileName(const std::string& name);
    TBlockCheckMethod BlockCheckMethod() const { return static_cast<TBlockCheckMethod>(rec_->BlockCheckMethod); }
    void SetBlockCheckMethod(TBlockCheckMethod method);
    int32_t HandshakeRetry() const { return rec_->HandshakeRetry; }
    // Like the other one-line setters around it, this stores the number as given, with no range
    // check and no test for a running transfer, so the caller answers for a sensible value and for
    // the moment of the change.
    void SetHandshakeRetry(int32_t v) { rec_->HandshakeRetry = v; }
    int32_t HandshakeWait() const { return rec_->HandshakeWait; }
    void SetHandshakeWait(int32_t v) { rec_->HandshakeWait = v; }
    int32_t TransmitTimeout() const { return rec_->TransmitTimeout; }
    void SetTransmitTimeout(int32_t v) { rec_->TransmitTimeout = v; }
    int32_t FinishWait() const { return rec_->FinishWait; }
    // Changes the record only. The ZMODEM option routine passes this value on together with
    // ZmodemFinishRetry, so what that engine was given stays as it was until the routine or its
    // finish-retry call runs again.
    void SetFinishWait(int32_t v) { rec_->FinishWait = v; }
    int32_t TurnDelay() const { return rec_->TurnDelay; }
    void SetTurnDelay(int32_t v) { rec_->TurnDelay = v; }
    int32_t Overhead() const { return rec_->Overhead; }
    void SetOverhead(int32_t v) { rec_->Overhead = v; }
    TWriteFailAction WriteFailAction() const { return static_cast<TWriteFailAction>(rec_->WriteFailAction); }
    // The default write hook consults this once per file, before opening it, and only if the file
    // exists. wfWriteFail ends with psCantWriteFile and leaves the file alone. wfWriteRename
    // replaces the first character of the name, so "in/report.txt" is written as "in/$eport.txt",
    // and FileName() then returns the changed name too. With the other values the existing file is
    // truncated.
    void SetWriteFailAction(TWriteFailAction v) { rec_->WriteFailAction = v; }
    bool HonorDirectory() const { return Option(apHonorDirectory); }
    void SetHonorDirectory(bool on) { SetOption(apHonorDirectory, on); }
    bool IncludeDirectory() const { return Option(apIncludeDirectory); }
    void SetIncludeDirectory(bool on) { SetOption(apIncludeDirectory, on); }
    bool RTSLowForWrite() const { return Option(apRTSLowForWrite); }
    void SetRTSLowForWrite(bool on) { SetOption(apRTSLowForWrite, on); }
    bool AbortNoCarrier() const { return Option(apAbortNoCarrier); }
    void SetAbortNoCarrier(bool on) { SetOption(apAbortNoCarrier, on); }
    bool BP2KTransmit() const { return Option(apBP2KTransmit); }
    void SetBP2KTransmit(bool on) { SetOption(apBP2KTransmit, on); }
    bool AsciiSuppressCtrlZ() const { return Option(apAsciiSuppressCtrlZ); }
    void SetAsciiSuppressCtrlZ(bool on) { SetOption(apAsciiSuppressCtrlZ, on); }
    // Stored only: local file names are used as given on this system.
    bool UpcaseFileNames() const { return rec_->UpcaseFileNames; }
    void SetUpcaseFileNames(bool on) { rec_->UpcaseFileNames = on; }
    int32_t StatusInterval() const { return rec_->StatusInterval; }
    void SetStatusInterval(int32_t v) { rec_->StatusInterval = v; }

    // ---- kept options ----
    int32_t XYmodemBlockWait();
    // The matching getter is the one kept-option getter that is not const, so it cannot be called
    // through a const component; KeptOptions() can.
    void SetXYmodemBlockWait(int32_t ticks);
    bool ZmodemOptionOverride() const { return kept_.ZmodemOptionOverride; }
    void SetZmodemOptionOverride(bool v);
    bool ZmodemSkipNoFile() const { return kept_.ZmodemSkipNoFile; }
    void SetZmodemSkipNoFile(bool v);
    TZmodemFileOptions ZmodemFileOption() const { return kept_.ZmodemFileOption; }
    // Combined by bitwise OR with the skip flag when applied, so the enumerators must not use the
    // bit of kZmodemSkipNoFile.
    void SetZmodemFileOption(TZmodemFileOptions v);
    bool ZmodemRecover() const { return kept_.ZmodemRecover; }
    void SetZmodemRecover(bool v);
    bool Zmodem8K() const { return kept_.Zmodem8K; }
    void SetZmodem8K(bool v);
    int32_t ZmodemFinishRetry() const { return kept_.ZmodemFinishRetry; }
    void SetZmodemFinishRetry(int32_t v);
    int32_t KermitMaxLen() const { return kept_.KermitMaxLen; }
    void SetKermitMaxLen(int32_t v);
    int32_t KermitMaxWindows() const { return kept_.KermitMaxWindows; }
    void SetKermitMaxWindows(int32_t v);
    int32_t KermitSWCTurnDelay() const { return kept_.KermitSWCTurnDelay; }
    void SetKermitSWCTurnDelay(int32_t v);
    int32_t KermitTimeoutSecs() const { return kept_.KermitTimeoutSecs; }
    void SetKermitTimeoutSecs(int32_t v);
    char KermitPadCharacter() const { return kept_.KermitPadCharacter; }
    void SetKermitPadCharacter(char v);
    int32_t KermitPadCount() const { return kept_.KermitPadCount; }
    void SetKermitPadCount(int32_t v);
    char KermitTerminator() const { return kept_.KermitTerminator; }
    void SetKermitTerminator(char v);
    char KermitCtlPrefix() const { return kept_.KermitCtlPrefix; }
    void SetKermitCtlPrefix(char v);
    char KermitHighbitPrefix() const { return kept_.KermitHighbitPrefix; }
    void SetKermitHighbitPrefix(char v);
    char KermitRepeatPrefix() const { return kept_.KermitRepeatPrefix; }
    void SetKermitRepeatPrefix(char v);
    int32_t AsciiCharDelay() const { return kept_.AsciiCharDelay; }
    void SetAsciiCharDelay(int32_t v);
    int32_t AsciiLineDelay() const { return kept_.AsciiLineDelay; }
    void SetAsciiLineDelay(int32_t v);
    char AsciiEOLChar() const { return kept_.AsciiEOLChar; }
    void SetAsciiEOLChar(char v);
    TAsciiEOLTranslation AsciiCRTranslation() const { return kept_.AsciiCRTranslation; }
    void SetAsciiCRTranslation(TAsciiEOLTranslation v);
    TAsciiEOLTranslation AsciiLFTranslation() const { return kept_.AsciiLFTranslation; }
    void SetAsciiLFTranslation(TAsciiEOLTranslation v);
    int32_t AsciiEOFTimeout() const { return kept_.AsciiEOFTimeout; }
    void SetAsciiEOFTimeout(int32_t v);
    // All kept options, for the engines' option routines.
    const KeptProtocolOptions& KeptOptions() const { return kept_; }

    // ---- run-time values ----
    bool InProgress() const { return rec_->InProgressCount != 0; }
    int32_t ProtocolStatusCode() const { return rec_->ProtocolStatus; }
    // With the default file hooks this is the size found on opening a file to send; for a received
    // file it is replaced on closing by the size on disk, which can differ from what was there
    // during the transfer.
    int64_t FileLength() const { return rec_->FileSize; }
    int64_t FileStartPosition() const { return rec_->InitFilePos; }
    int32_t BlockErrors() const { return rec_->BlockErrors; }
    int32_t TotalErrors() const { return rec_->TotalErrors; }
    int64_t BytesTransferred();
    int64_t BytesRemaining();
    int64_t ElapsedTicks() const { return rec_->ElapsedTicks; }
    int32_t BlockLength() const { return rec_->BlockLen; }
    int32_t KermitWindowsInUse() const { return kermitWindowsInUse_; }
    void SetKermitWindowsInUse(int32_t v) { kermitWindowsInUse_ = v; }
    // Counts ten line bits for each character, as with a start bit, eight data bits and a stop
    // bit: 1152 characters a second give 11520. Other framings make it an approximation. The
    // product is 32-bit, so the rate must stay below about 214 million characters a second.
    int32_t ActualBPS() const { return rec_->ActualCPS * 10; }
    void SetActualBPS(int32_t bps);
    int64_t EstimateTransferSecs(int64_t size) const;
    std::string StatusMessage(uint32_t code) const;
    // The figures of the engine's last status or log message (zeros before any).
    ProtocolStatusSnapshot StatusSnapshot() const;

    // ---- operations ----
    void StartTransmit();
    void StartReceive();
    void CancelProtocol();

    // ---- B+ started by the host: the B+ terminal hands these the host's bytes ----
    // Each binds the port, switches to B+ and raises a failing result.
    void BPlusProcessENQ();
    void BPlusProcessESCI(int cols, int rows);
    void BPlusProcessDLE(uint32_t& timerHandle);
    // True when the host's request should start the transfer now.
    bool BPlusProcessChar(bool start, bool& collecting, bool& upload, bool& startTransfer);
    // The owned record is a unique_ptr, which rules out the implicit copy constructor and
    // assignment; settings pass between components through this call. The source is not const,
    // which also permits the getters that are not const.
    virtual void Assign(TZidiCustomProtocol& source);
    // A partner is going away (removing) or has been created on the same form.
    void Notification(TZidiCustomComPort* port, bool removing);
    void Notification(TZidiAbstractStatus* display, bool removing);
    void Notification(TZidiProtocolLogBase* log, bool removing);

    // Gives direct access past the setters. A change made here to an engine's part is not copied
    // back into the kept options, so the next run of that engine's option routine overwrites it.
    ProtocolRecord& Record() { return *rec_; }
    platform::Hwnd NotifyWindow() const { return notifyWindow_; }

    // ---- events ----
    TProtocolAcceptEvent OnProtocolAccept;
    TProtocolErrorEvent OnProtocolError;
    TProtocolFinishEvent OnProtocolFinish;
    TProtocolLogEvent OnProtocolLog;
    TProtocolNextFileEvent OnProtocolNextFile;
    TProtocolResumeEvent OnProtocolResume;
    TProtocolStatusEvent OnProtocolStatus;

protected:
    // The arguments passed by reference carry the answer back, here and in the next-file and
    // resume hooks: an override sets them before it returns. The event members are std::function
    // objects and may be empty, and calling an empty one throws, so each needs a test first.
    virtual void ProtocolAccept(bool& accept, std::string& fileName);
    virtual void ProtocolError(int errorCode);
    virtual void ProtocolFinish(int errorCode);
    // Shares its name with the public getter of the log partner. A derived class that overrides
    // this hides the getter in its own scope unless it adds a using declaration.
    virtual void ProtocolLog(uint16_t log);
    virtual void ProtocolNextFile(std::string& fileName);
    virtual void ProtocolResume(TWriteFailAction& resume);
    virtual void ProtocolStatus(uint16_t options);

private:
    platform::LResult WindowProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam);
    platform::LResult AnswerNextFile(NameEnvelope& envelope);
    platform::LResult AnswerAccept(NameEnvelope& envelope);
    void Start(bool transmit);
    // The port bound into the record and the type B+, for the B+ entries.
    void PrepareBPlus();
    void ApplyKeptOptions();
    // Kept setters: true when the value must be written on (changed or forcing).
    template <typename T>
    bool Keep(T& field, T value);
    // Asks both the record and the component, because each stores the type and they can differ
    // while a change is under way. Code that touches an engine's part needs both to agree.
    bool Holds(uint8_t type) const { return rec_->ProtocolType == type && protocolType_ == type; }
    // A range test, so it relies on the XMODEM and YMODEM enumerators being contiguous from
    // ptXmodem to ptYmodemG; a type inserted between them would count as one of these.
    bool HoldsBlockEngine() const { return protocolType_ >= ptXmodem && protocolType_ <= ptYmodemG; }
    // Meant for a single bit: a mask of several would give true if any one of them is set.
    bool Option(uint32_t bit) const { return (rec_->Options & bit) != 0; }
    void SetOption(uint32_t bit, bool on);

    // The accessors dereference this without a null test, so it has to be filled for as long as
    // the component can be called.
    std::unique_ptr<ProtocolRecord> rec_;
    // This and the two links after it are plain pointers that do not notice a partner's
    // destruction; the removing notification has to arrive while the partner still exists.
    TZidiCustomComPort* comPort_ = nullptr;
    TZidiAbstractStatus* statusDisplay_ = nullptr;
    TZidiProtocolLogBase* protocolLog_ = nullptr;
    TProtocolType protocolType_ = ptNoProtocol;
    // Has the type of both machine entries in an engine row, so one member can hold the receiving
    // or the transmitting machine.
    ProtocolMachine stateMachine_ = nullptr;
    platform::Hwnd notifyWindow_ = 0;
    KeptProtocolOptions kept_;
    bool needsCpsRefresh_ = true;
    bool forcing_ = false;
    bool cancelling_ = false;  // a cancel is being carried out
    // Kept here and not in the record; the public setter lets code outside the class report the
    // figure.
    int32_t kermitWindowsInUse_ = 0;
};

// The published kind: the same component with every property published.
class TZidiProtocol : public TZidiCustomProtocol {
public:
    using TZidiCustomProtocol::TZidiCustomProtocol;
};
