/*
 * Runs both sides of a ZMODEM session as state machines: each step function does one state's work
 * and names the next through Next, and RunProtocolMachine drives the steps from triggers.
 * ReadInput turns waiting characters into one event at a time for the states, and the send helpers
 * build frames from what the handshake agreed. All state between steps lives in the ProtocolRecord
 * and its ZmodemPart. ZmodemInit must come first, then one of the prepare functions, then repeated
 * calls of ZmodemTransmit or ZmodemReceive. The write hooks near the middle decide whether an
 * incoming file is resumed, skipped, appended or created.
 */
#include "transfer/zmodem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"
#include "transfer/block_check.h"
#include "transfer/protocol_frame.h"

using namespace zmodem;

namespace {

// Serves two counts while data flows: TooManyErrors lets 20 errors pass and fails on the 21st,
// whereas SilentTooLong already fails on the 20th silent wait.
constexpr int32_t kMaxDataErrors = 20;
// Bytes that must be free in the output buffer beyond the encoded subpacket before TxSendData
// queues it.
constexpr int64_t kStreamSlack = 60;
constexpr size_t kMaxNameLen = 254;
constexpr size_t kMaxSubpacket = 8192;
// The receiver's fixed abilities. RxRqstFile adds ESCCTL when all control characters are to be
// escaped; CANFC32 is what allows a sender to choose CRC-32.
constexpr uint8_t kZrinitFlags = CANFDX | CANOVIO | CANBRK | CANFC32;

// The cast is unchecked, so rec.Part must already hold a ZmodemPart. Public functions that may
// meet another protocol's record go through ZmodemPartOf instead.
ZmodemPart& Zm(ProtocolRecord& rec) { return static_cast<ZmodemPart&>(*rec.Part); }

void Send(ProtocolRecord& rec, const std::vector<uint8_t>& bytes) {
    ProtocolLine(rec).PutBlock(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Hex headers do not depend on the negotiated CRC or escaping, so they can be used before the
// handshake is over. LastHeaderType is shared with ReadInput, which stores received types in the
// same field.
void SendHex(ProtocolRecord& rec, const Header& h) {
    std::vector<uint8_t> out;
    AppendHexHeader(out, h);
    Send(rec, out);
    Zm(rec).LastHeaderType = h.Type;
}

// Uses the CRC width and the escaping taken from the peer's ZRINIT, so the transmitter sends its
// binary headers only after TxHandshake has set both.
void SendBinary(ProtocolRecord& rec, const Header& h) {
    ZmodemPart& z = Zm(rec);
    std::vector<uint8_t> out;
    AppendBinaryHeader(out, h, z.CanCrc32, z.Escaper);
    Send(rec, out);
    z.LastHeaderType = h.Type;
}

// Sends ZFIN and arms the wait for the other side's answer to it.
void SendFin(ProtocolRecord& rec) {
    SendHex(rec, PositionHeader(ZFIN, 0));
    ProtocolArmTimeout(rec, rec.FinishWait);
}

// A header has four data bytes for a position, so the low 32 bits are what goes on the line.
uint32_t Pos32(int64_t pos) { return static_cast<uint32_t>(pos); }

// Other header types use the same four bytes for flags. Keeping them out means HeaderPos still
// holds the last real position after, say, a ZRINIT has been read.
bool CarriesPosition(uint8_t type) {
    return type == ZRPOS || type == ZACK || type == ZDATA || type == ZEOF || type == ZCRC;
}

// What the input holds for a machine waiting on a header or a subpacket.
enum class Input { Nothing, Header, BadHeader, Data, BadData, TooLong, Cancel, Timeout };

// Events without a case here become Nothing, which makes ReadInput go on feeding characters
// instead of waking a state.
Input Translate(ReadEvent e) {
    switch (e) {
    case ReadEvent::Header: return Input::Header;
    case ReadEvent::BadHeader: return Input::BadHeader;
    case ReadEvent::Data: return Input::Data;
    case ReadEvent::BadData: return Input::BadData;
    case ReadEvent::TooLong: return Input::TooLong;
    case ReadEvent::Cancel: return Input::Cancel;
    default: return Input::Nothing;
    }
}

// Reads waiting characters into the reader until it completes something.
Input ReadInput(ProtocolRecord& rec, uintptr_t trigger) {
    ZmodemPart& z = Zm(rec);
    // A time-out is reported before any waiting input is looked at. States that only want to peek
    // at the input pass trigger 0.
    if (Fired(trigger, rec.TimeoutTrigger)) {
        ++z.SilentWaits;
        return Input::Timeout;
    }
    while (rec.Held.Refill(ProtocolLine(rec))) {
        size_t used = 0;
        Input in = Translate(z.Reader.Feed(rec.Held.Data(), rec.Held.Left(), used));
        // Only the characters the reader used are taken. What follows a finished header stays in
        // Held, because the state must first tell the reader whether a header or a subpacket comes
        // next.
        rec.Held.Take(used);
        if (in == Input::Nothing) continue;
        // Only a whole header or subpacket ends a run of silent waits; line noise and damaged
        // frames leave the count as it is.
        if (in == Input::Header || in == Input::Data) z.SilentWaits = 0;
        if (in == Input::Header) {
            z.RxHeader = z.Reader.LastHeader();
            if (CarriesPosition(z.RxHeader.Type)) z.HeaderPos = HeaderPosition(z.RxHeader);
            z.LastHeaderType = z.RxHeader.Type;
        } else if (in == Input::BadHeader || in == Input::BadData || in == Input::TooLong) {
            rec.ProtocolStatus = in == Input::TooLong ? psLongPacket : psBlockCheckError;
        }
        return in;
    }
    return Input::Nothing;
}

void SendCancel(ProtocolRecord& rec) {
    // Eight CAN characters, more than the five in a row that ZMODEM takes as a cancel, then eight
    // backspaces that wipe them from the input line of a peer already back at a prompt.
    static const uint8_t kCancel[] = {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18,
                                      0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};
    ProtocolLine(rec).PutBlock(kCancel, sizeof kCancel);
}

void ZmodemAbort(ProtocolRecord& rec) {
    if (rec.Dispatcher == nullptr) return;
    // Must come before the flush, which empties the very buffer this measures. With more than a
    // block still queued, BytesTransferred is ahead of what really left, so the actual count
    // replaces it.
    if (ProtocolLine(rec).OutBuffUsed() > static_cast<uint32_t>(rec.BlockLen)) rec.BytesTransferred = ProtocolActualBytes(rec);
    ProtocolLine(rec).FlushOutBuffer();
    SendCancel(rec);
    rec.ProtocolStatus = psCancelRequested;
    rec.ForceStatus = true;
}

// Plays the string the sender supplied with ZSINIT to interrupt its stream: 0 ends it, 0xDD stands
// for a break and 0xDE for a pause of one second, which is spent on the calling thread. With the
// array filled with zeros nothing is sent.
void SendAttention(ProtocolRecord& rec) {
    for (uint8_t b : Zm(rec).Attention) {
        if (b == 0) break;
        if (b == 0xDD) {
            ProtocolLine(rec).SendBreak(1, false);
        } else if (b == 0xDE) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        } else {
            ProtocolLine(rec).PutChar(b);
        }
    }
}

// Both buffers must match Use8K, since TxEscapeData reads up to that many bytes. WorkBuffer is
// larger than DataBuffer because escaping makes a subpacket grow.
void AllocateBuffers(ZmodemPart& z) {
    size_t len = z.Use8K ? 8192 : 1024;
    z.DataBuffer.assign(len, 0);
    z.WorkBuffer.assign(SubpacketRoom(len), 0);
}

// ---- the file information subpacket ----

std::vector<uint8_t> FileInfo(const ProtocolRecord& rec) {
    // For a file of 1200 bytes without a date the result is the wire name, 0x00, "1200", 0x00. A
    // known date follows the size after a blank, in octal seconds since 1970.
    std::string info = WireFileName(rec.PathName, (rec.Options & apIncludeDirectory) != 0, true);
    info.push_back('\0');
    info += std::to_string(rec.FileSize);
    if (rec.FileDate != 0) info += " " + OctalText(static_cast<uint64_t>(FileDateToUnix(rec.FileDate)));
    info.push_back('\0');
    return {info.begin(), info.end()};
}

// Splits "name\0size date ..." and places the name under DestDir; false
// when the name would leave it.
bool ReadFileInfo(ProtocolRecord& rec, const uint8_t* data, size_t len) {
    std::string text(reinterpret_cast<const char*>(data), len);
    size_t nul = text.find('\0');
    // Without a 0x00 in the data nul is npos, so the minimum is simply the length limit and the
    // size and date fields come out empty.
    std::string name = text.substr(0, std::min(nul, kMaxNameLen));
    std::string rest = nul == std::string::npos ? std::string() : text.substr(nul + 1);
    rest = rest.substr(0, rest.find('\0'));
    size_t blank = rest.find(' ');
    // With no blank, blank is npos and the whole rest is the size field.
    std::string sizeField = rest.substr(0, blank);
    std::string dateField = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
    dateField = dateField.substr(0, dateField.find(' '));

    // Stays 0 unless the field is purely digits and at most 18 of them. The largest such number,
    // 999999999999999999, fits 64 bits, so the conversion below cannot overflow and throw.
    rec.FileSize = 0;
    if (!sizeField.empty() && sizeField.find_first_not_of("0123456789") == std::string::npos &&
        sizeField.size() < 19) {
        rec.FileSize = std::stoll(sizeField);
    }
    uint64_t date = OctalValue(dateField);
    // A date that is missing or reads as 0 is replaced by the present time, so later comparisons
    // treat the incoming file as new.
    rec.FileDate = date != 0 ? UnixToFileDate(static_cast<int64_t>(date)) : UnixToFileDate(UnixNow());
    bool honor = (rec.Options & apHonorDirectory) != 0;
    if (!honor) {
        // Only the bare name counts: whatever path came with it is dropped.
        size_t slash = name.find_last_of("/\\");
        if (slash != std::string::npos) name.erase(0, slash + 1);
    }
    std::string placed;
    bool ok = ProtocolResolvePeerName(rec.DestDir, name, honor, placed);
    // PathName is overwritten whether or not the name was accepted, so the caller has to act on
    // the result and not on the path.
    rec.PathName = placed;
    return ok;
}

}  // namespace

// ---- receive file hooks ----

namespace {

// Size and date mean something only when exists is set; SkipByOption tests that first.
struct LocalFile {
    bool exists = false;
    int64_t size = 0;
    int64_t date = 0;  // seconds since 1970 UTC
};

// True means the incoming file is not to be written. A file that is not there yet is never skipped
// here; the option to skip such files is tested by the caller.
bool SkipByOption(uint32_t option, const LocalFile& local, int64_t incomingDate, int64_t incomingSize) {
    if (!local.exists) return false;
    // A second of tolerance: with a local date of 1000, an incoming 1001 does not count as newer
    // but 1002 does.
    bool newer = incomingDate > local.date + 1;
    // The low three bits pick one rule. Higher bits are separate flags, such as kZmodemSkipNoFile.
    switch (option & 7) {
    // Skipped only when the incoming file is neither newer nor longer: a local 500 bytes blocks an
    // equally old 500, but not 501.
    case zfoWriteNewerLonger: return !newer && local.size >= incomingSize;
    case zfoWriteDifferent: return std::llabs(incomingDate - local.date) <= 1 && local.size == incomingSize;
    case zfoWriteProtect: return true;
    case zfoWriteCrc:
    case zfoWriteNewer: return !newer;
    default: return false;
    }
}

// Opens the file to receive into: created, emptied, or kept and written from `start`.
bool OpenTarget(ProtocolRecord& rec, const std::string& path, bool keep, int64_t start) {
    // Keeping the file means leaving out O_TRUNC, so the bytes before start survive for a resume
    // or an append.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (keep ? 0 : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        // System errors are reported as negative numbers, and the buffer is released because no
        // write will follow. FileOpen is not set on this path.
        ReportError(rec, -SystemErrorNumber(errno));
        rec.FileBuffer.clear();
        return false;
    }
    rec.WorkFile = fd;
    // Marks only a file that was begun from nothing, as opposed to one whose earlier contents were
    // kept.
    rec.WorkFileCreated = !keep;
    // The write buffer begins as a window on the file from start to start + kWriteBufferSize, with
    // the next byte due at start.
    rec.FilePos = rec.BufferStart = rec.LastPos = start;
    rec.BufferEnd = start + kWriteBufferSize;
    rec.FileOpen = true;
    return true;
}

}  // namespace

// The PrepareWriting hook. Choices are tried in a fixed order: resume, skip, append, then create.
// The outcome goes back through ProtocolError for failures and ProtocolStatus for skips, and
// RxStartFile checks both.
void ZmodemWritePrepare(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    rec.WorkFileCreated = false;
    rec.InitFilePos = 0;
    z.AppendBase = 0;
    if (rec.PathName.empty()) {
        ReportError(rec, ecFileNotFound);
        return;
    }
    rec.FileBuffer.assign(kWriteBufferSize, 0);
    // The local wish to resume overrides the conversion option the sender put in its ZFILE header.
    if (z.Recover) z.ConversionOption = ZCRESUM;
    std::string path = LocalFilePath(rec.PathName);
    LocalFile local;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        local = {true, info.st_size, info.st_mtime};
    } else if (errno != ENOENT) {
        ReportError(rec, -SystemErrorNumber(errno));
        rec.FileBuffer.clear();
        return;
    }
    rec.ShowStatus(rec, 0);
    // Resuming comes before the skip rules, so write protection does not stop it. With 3000 bytes
    // here and 10000 incoming, FilePos becomes 3000 and RxSync asks the sender to start there. A
    // local file of equal or greater length falls through to the ordinary rules.
    if (local.exists && local.size < rec.FileSize && z.ConversionOption == ZCRESUM) {
        if (OpenTarget(rec, path, true, local.size)) rec.InitFilePos = local.size;
        return;
    }
    int64_t incomingDate = FileDateToUnix(rec.FileDate);
    if ((z.FileMgmtOption & kZmodemSkipNoFile) && !local.exists) {
        rec.ProtocolStatus = psFileDoesntExist;
    } else if (SkipByOption(z.FileMgmtOption, local, incomingDate, rec.FileSize)) {
        rec.ProtocolStatus = psCantWriteFile;
    }
    // A skip is not an error: the buffer is dropped, nothing is opened, and the status tells
    // RxStartFile to send ZSKIP.
    if (rec.ProtocolStatus == psFileDoesntExist || rec.ProtocolStatus == psCantWriteFile) {
        rec.FileBuffer.clear();
        return;
    }
    // With 3000 bytes already here, FilePos and AppendBase both become 3000, so WirePos is 0 and
    // the sender starts from its first byte.
    if ((z.FileMgmtOption & 7) == zfoWriteAppend && local.exists) {
        // The whole incoming file goes behind what is there.
        if (OpenTarget(rec, path, true, local.size)) z.AppendBase = local.size;
        return;
    }
    OpenTarget(rec, path, false, 0);
}

// The FinishWriting hook, also run for broken transfers. Without an open file it does nothing.
void ZmodemWriteFinish(ProtocolRecord& rec) {
    if (!rec.FileOpen) return;
    int64_t date = FileDateToUnix(rec.FileDate);
    // FileComplete is set by RxEndOfFile alone, so a partial file keeps its own write time and
    // cannot pass for the finished original by its date.
    bool keepDate = rec.ProtocolError == 0 && Zm(rec).FileComplete;
    std::string path = LocalFilePath(rec.PathName);
    // Date and path are taken before this call, and the file time is set after it, since writing
    // out remaining data would change the time again.
    WriteFinish(rec);
    if (keepDate && date > 0) {
        struct timespec times[2] = {{date, 0}, {date, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    rec.FileDate = UnixToFileDate(date);
}

namespace {

// ---- transmitter ----

void SendZrqinit(ProtocolRecord& rec) { SendHex(rec, PositionHeader(ZRQINIT, 0)); }

// The ZFILE header and its subpacket travel together, and the ZCRCW ending obliges the receiver to
// answer. The whole frame is rebuilt on each call, which lets AwaitAnswer use this function as its
// resend.
void SendFileFrame(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    SendBinary(rec, z.TxHeader);
    std::vector<uint8_t> info = FileInfo(rec);
    std::vector<uint8_t> out;
    AppendSubpacket(out, info.data(), info.size(), ZCRCW, z.CanCrc32, z.Escaper);
    Send(rec, out);
}

// The position comes from the peer, so it is held within the file: asked for 9000 of a 5000-byte
// file, it settles at 5000 with 0 bytes remaining.
void SetFilePosition(ProtocolRecord& rec, int64_t pos) {
    rec.FilePos = std::clamp<int64_t>(pos, 0, rec.FileSize);
    rec.BytesTransferred = rec.FilePos;
    rec.BytesRemaining = rec.FileSize - rec.FilePos;
}

void Reposition(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    ProtocolCountError(rec);
    // Asked again from no further than the last ZRPOS: none of the
    // subpackets since was taken, so they were too long even if the block
    // grew back meanwhile (a receiver that takes less than our block would
    // otherwise see it halved and regrown forever).
    int32_t len = z.Reduced || z.HeaderPos > z.RepositionPos ? rec.BlockLen : z.ReducedLen;
    // The block length had to be worked out first, because it compares HeaderPos with the
    // RepositionPos of the previous request, which is replaced below.
    SetFilePosition(rec, z.HeaderPos);
    // Repeated requests take 1024 to 512 and then 256, where halving stops. If the block has
    // regrown to 1024 after a cut to 512 and the same position is asked for again, the cut starts
    // from 512 and gives 256.
    if (len > 256) len /= 2;
    rec.BlockLen = z.ReducedLen = len;
    z.RepositionPos = z.HeaderPos;
    z.Reduced = true;
    z.GoodCount = 0;
    // Subpackets queued for the old position are useless to the receiver and would only delay the
    // new ZDATA.
    ProtocolLine(rec).FlushOutBuffer();
}

// TellPeer is left unset, as the peer already knows. The status also keeps TxError from flushing
// the output.
StepResult PeerCancelled(ProtocolRecord& rec, uint8_t errorState) {
    rec.ProtocolStatus = psCancelRequested;
    return Next(rec, errorState);
}

// What every waiting state does first: with nothing read it waits for more,
// and the peer's cancel ends the transfer. Empty when the state goes on.
std::optional<StepResult> Opening(ProtocolRecord& rec, Input in, uint8_t errorState) {
    if (in == Input::Nothing) return StepResult::Return;
    if (in == Input::Cancel) return PeerCancelled(rec, errorState);
    return std::nullopt;
}

// A handshake answer missed or damaged: counts it; false (reported) once
// HandshakeRetry are spent.
bool RetriesLeft(ProtocolRecord& rec) {
    // With a HandshakeRetry of 10, the tenth miss is still answered with another try and the
    // eleventh reports the error.
    ProtocolCountError(rec);
    if (rec.BlockErrors <= rec.HandshakeRetry) return true;
    ReportError(rec, ecTooManyErrors);
    return false;
}

// The sender's wait for the answer to a frame it repeats (ZRQINIT, ZFILE):
// a miss or a damaged header sends it again until HandshakeRetry are spent.
// Empty when a header came for the state to look at.
std::optional<StepResult> AwaitAnswer(ProtocolRecord& rec, uintptr_t trigger, void (*resend)(ProtocolRecord&),
                                      StepResult afterResend) {
    Input in = ReadInput(rec, trigger);
    if (auto done = Opening(rec, in, tzError)) return done;
    // Only silence or a damaged header causes a resend; the state that called judges whatever else
    // was read.
    if (in != Input::Timeout && in != Input::BadHeader) return std::nullopt;
    if (!RetriesLeft(rec)) return Next(rec, tzError);
    resend(rec);
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return afterResend;
}

// A peer silent for 20 waits in a row while data flows: the transfer ends
// with a time-out (20 waits of TransmitTimeout or HandshakeWait, 60 s each).
bool SilentTooLong(ProtocolRecord& rec, Input in) {
    // Damaged input gives false here, since it is not silence; the callers count it as an error
    // instead.
    if (in != Input::Timeout || Zm(rec).SilentWaits < kMaxDataErrors) return false;
    ReportError(rec, ecTimeout);
    return true;
}

// The transfer ends for a local reason: the error state tells the peer.
StepResult FailLocally(ProtocolRecord& rec, uint8_t errorState) {
    // Sets the flag only. TellPeerOfFailure sends the cancel later, from the error state, after
    // the file has been closed.
    Zm(rec).TellPeer = true;
    return Next(rec, errorState);
}

bool TooManyErrors(ProtocolRecord& rec, int32_t limit) {
    // The limit itself is still allowed: with 20, the 21st error ends the transfer.
    if (rec.BlockErrors <= limit) return false;
    ReportError(rec, ecTooManyErrors);
    return true;
}

// F9: the complemented CRC-32 over the count the request asks for.
void AnswerCrcRequest(ProtocolRecord& rec) {
    uint32_t crc = FileCrc32(rec, rec.PathName, Zm(rec).HeaderPos);
    // Failing to read the file for its CRC must not end the transfer, so any error set on the way
    // is cleared and an answer still goes out.
    rec.ProtocolError = 0;
    SendHex(rec, PositionHeader(ZCRC, ~crc));
}

StepResult TxInitial(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    z.Reader.ResetCancelCount();
    z.Reader.ExpectHeader();
    // Typed at a shell prompt on the other side, this starts the usual receiving program; a
    // receiver already running hunts past it to the ZRQINIT that follows.
    ProtocolLine(rec).PutString("rz\r");
    // The transmitter has no attention string of its own. Clearing it keeps the SendAttention call
    // in TxCleanup from replaying one left by an earlier receive.
    z.Attention.fill(0);
    SendZrqinit(rec);
    rec.BlockErrors = 0;
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, tzHandshake, StepResult::Return);
}

StepResult TxHandshake(ProtocolRecord& rec, uintptr_t trigger) {
    ZmodemPart& z = Zm(rec);
    if (auto done = AwaitAnswer(rec, trigger, SendZrqinit, StepResult::Return)) return *done;
    const Header& h = z.RxHeader;
    if (h.Type == ZRINIT) {
        // Low byte first: the bytes 0x00 and 0x04 give 1024. Zero means the receiver names no
        // limit, and TxEscapeData then never stops for an acknowledgement.
        z.PeerBufSize = h.Data[ZP0] | (h.Data[ZP1] << 8);
        // The receiver's offer settles the CRC: without CANFC32, binary headers and subpackets
        // fall back to CRC-16.
        z.CanCrc32 = (h.Data[ZF0] & CANFC32) != 0;
        rec.BlockCheckMethod = z.CanCrc32 ? bcmCrc32 : bcmCrc16;
        z.EscapeAll = (h.Data[ZF0] & ESCCTL) != 0;
        z.Escaper.SetEscapeAll(z.EscapeAll);
        return Next(rec, tzGetFile);
    }
    if (h.Type == ZCHALLENGE) {
        // A challenge is met by sending its own number back, after which the wait for ZRINIT goes
        // on.
        SendHex(rec, PositionHeader(ZACK, HeaderPosition(h)));
    } else if (h.Type != ZRQINIT) {
        SendHex(rec, PositionHeader(ZNAK, 0));
    }
    return StepResult::Return;
}

// Starts each file of the batch and is reached again after every finished or skipped one.
StepResult TxGetFile(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    if (!rec.NextFile(rec)) {
        // No name with an error (the question went unanswered) is not the end
        // of the batch: ZFIN would let the receiver report a cut batch whole.
        if (rec.ProtocolError != 0) return FailLocally(rec, tzError);
        return Next(rec, tzSendFinish);
    }
    // Set before the file is opened, so that a failure in PrepareReading is still closed and
    // logged by TxError.
    rec.FileStarted = true;
    rec.BlockErrors = rec.TotalErrors = 0;
    rec.BytesTransferred = 0;
    rec.LogFile(rec, lfTransmitStart);
    rec.PrepareReading(rec);
    if (rec.ProtocolError != 0) return FailLocally(rec, tzError);
    ProtocolStartTiming(rec);
    // The previous file may have ended with a shortened block, so each file begins at full length.
    rec.BlockLen = z.Use8K ? 8192 : 1024;
    z.Reduced = false;
    // Lower than any real position, so the first ZRPOS for this file counts as progress and is cut
    // from the current BlockLen.
    z.RepositionPos = -1;
    z.TxHeader = FlagsHeader(ZFILE, z.Recover ? ZCRESUM : 0, static_cast<uint8_t>(z.FileMgmtOption));
    return Next(rec, tzSendFile);
}

StepResult TxSendFile(ProtocolRecord& rec) {
    SendFileFrame(rec);
    rec.BlockErrors = 0;
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, tzCheckFile, StepResult::LoopWhileChar);
}

// The shared end of a sent, skipped or failed file. Clearing FileStarted keeps TxError from
// closing and logging the same file twice.
void FinishFile(ProtocolRecord& rec, uint16_t log) {
    rec.FinishReading(rec);
    rec.LogFile(rec, log);
    rec.FileStarted = false;
}

StepResult TxCheckFile(ProtocolRecord& rec, uintptr_t trigger) {
    ZmodemPart& z = Zm(rec);
    if (auto done = AwaitAnswer(rec, trigger, SendFileFrame, StepResult::LoopWhileChar)) return *done;
    switch (z.RxHeader.Type) {
    case ZSKIP:
        rec.ProtocolStatus = psSkipFile;
        rec.ShowStatus(rec, 0);
        FinishFile(rec, lfTransmitSkip);
        return Next(rec, tzGetFile);
    case ZRPOS:
        // This answer may name a resume point: asked for 3000 of 10000 bytes, 7000 remain.
        // InitFilePos takes the position after it has been held within the file.
        SetFilePosition(rec, z.HeaderPos);
        rec.InitFilePos = rec.FilePos;
        return Next(rec, tzStartData);
    // The receiver has not decided yet; it compares the CRC and then sends ZRPOS or ZSKIP, so the
    // state stays and waits anew.
    case ZCRC: AnswerCrcRequest(rec); break;
    case ZNAK: SendFileFrame(rec); break;
    case ZABORT:
    case ZCAN:
    case ZFIN: return PeerCancelled(rec, tzError);
    default: break;
    }
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return StepResult::LoopWhileChar;
}

StepResult TxStartData(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    // Headers that arrived before this new frame refer to the old stream, and acting on them would
    // move the position a second time.
    ProtocolDropInput(rec);
    z.Reader.ExpectHeader();
    // A new data frame starts a fresh count against the receiver's buffer size.
    z.SinceAck = 0;
    rec.BlockErrors = 0;
    // A purge can cut the stream just after a ZDLE. A receiver hunting for a
    // header (rz among them) takes the byte after a ZDLE as its pair, so a
    // lone ZPAD would vanish with it, the ZDATA be missed and every later
    // ZEOF ignored as misplaced. A second ZPAD is harmless otherwise.
    ProtocolLine(rec).PutChar(kZpad);
    SendBinary(rec, PositionHeader(ZDATA, Pos32(rec.FilePos)));
    return Next(rec, tzEscapeData);
}

StepResult TxEscapeData(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    int32_t fullLen = z.Use8K ? 8192 : 1024;
    // Four subpackets go out at the reduced length; the fifth raises GoodCount past 4 and is read
    // at full length again.
    if (z.Reduced && ++z.GoodCount > 4) {
        rec.BlockLen = fullLen;
        z.Reduced = false;
    }
    int32_t count = rec.BlockLen;
    // count goes in as the length wanted and comes back as the length read, which may be short at
    // the end of the file.
    bool atEnd = rec.ReadProtocolBlock(rec, z.DataBuffer.data(), count);
    if (rec.ProtocolError != 0) return FailLocally(rec, tzError);
    z.DataLen = count;
    // The end of the file wins over a full peer buffer. With a buffer of 4096 and blocks of 1024,
    // the first three subpackets end in ZCRCG; the fourth reaches 3072 + 1024 and ends in ZCRCW,
    // which makes the sender wait for a ZACK.
    if (atEnd) {
        z.FrameEnd = ZCRCE;
    } else if (z.PeerBufSize != 0 && z.SinceAck + count >= z.PeerBufSize) {
        z.FrameEnd = ZCRCW;
    } else {
        z.FrameEnd = ZCRCG;
    }
    // The encoded form is kept in WorkBuffer because TxSendData may have to return and wait for
    // room, and then sends the same bytes without reading the file again.
    uint8_t* end = WriteSubpacket(z.WorkBuffer.data(), z.DataBuffer.data(), count, z.FrameEnd, z.CanCrc32,
                                  z.Escaper);
    z.WorkLen = static_cast<int32_t>(end - z.WorkBuffer.data());
    return Next(rec, tzSendData);
}

// A header the sender's data and end-of-file states share: ZRPOS moves back
// to the position asked for, a stop ends the transfer, anything else gets a
// ZNAK and the step goes on as `afterNak` says.
StepResult TxOtherHeader(ProtocolRecord& rec, StepResult afterNak) {
    switch (Zm(rec).RxHeader.Type) {
    case ZRPOS: Reposition(rec); return Next(rec, tzStartData);
    case ZABORT:
    case ZCAN:
    case ZFIN: return PeerCancelled(rec, tzError);
    default: SendBinary(rec, PositionHeader(ZNAK, 0)); return afterNak;
    }
}

// A header that came in while data flows or after ZEOF.
StepResult TxHeaderWhileSending(ProtocolRecord& rec, Input in) {
    // Shared by streaming and by the wait for a ZACK. Each path that continues goes through
    // tzStartData, which opens a new ZDATA frame at the current FilePos.
    ZmodemPart& z = Zm(rec);
    if (in == Input::Cancel) return PeerCancelled(rec, tzError);
    if (in != Input::Header) {
        ProtocolCountError(rec);
        if (SilentTooLong(rec, in) || TooManyErrors(rec, kMaxDataErrors)) return Next(rec, tzError);
        // FilePos moves only once a subpacket is queued, so one encoded but not yet sent is
        // dropped here and read again from the same place.
        return Next(rec, tzStartData);
    }
    // The ZCRCW that asked for this ZACK also closed the frame, so the next data needs a header of
    // its own.
    if (z.RxHeader.Type == ZACK) return Next(rec, tzStartData);
    return TxOtherHeader(rec, StepResult::Return);
}

StepResult TxSendData(ProtocolRecord& rec, uintptr_t trigger) {
    ZmodemPart& z = Zm(rec);
    // The timer runs only while output room is awaited and is restarted by each queued subpacket,
    // so its firing means the line has taken nothing for that long.
    if (Fired(trigger, rec.TimeoutTrigger)) {
        ReportError(rec, ecTimeout);
        return Next(rec, tzError);
    }
    // The input is polled between subpackets, so a ZRPOS interrupts the stream before more
    // unwanted data is queued.
    Input in = ReadInput(rec, 0);
    if (in == Input::Header && z.RxHeader.Type == ZACK) in = Input::Nothing;  // an answer to ZCRCQ
    if (in != Input::Nothing) return TxHeaderWhileSending(rec, in);
    // An encoded length of 1100 needs 1160 bytes free; until then the state returns and is woken
    // by the room trigger.
    if (ProtocolLine(rec).OutBuffFree() < static_cast<uint32_t>(z.WorkLen + kStreamSlack)) {
        ProtocolAwaitRoom(rec, static_cast<uint32_t>(z.WorkLen + kStreamSlack));
        return StepResult::Return;
    }
    ProtocolLine(rec).PutBlock(z.WorkBuffer.data(), static_cast<uint32_t>(z.WorkLen));
    ProtocolArmTimeout(rec, rec.TransmitTimeout);  // progress: the wait for room starts over
    // Position and counters move only after the bytes are queued, which keeps every earlier exit
    // restartable from FilePos.
    rec.FilePos += z.DataLen;
    z.SinceAck += z.DataLen;
    rec.BytesTransferred = rec.FilePos;
    rec.BytesRemaining = rec.FileSize - rec.FilePos;
    if (z.FrameEnd == ZCRCE) return Next(rec, tzSendEof);
    if (z.FrameEnd == ZCRCW) return Next(rec, tzWaitAck, StepResult::Return);
    return Next(rec, tzEscapeData);
}

StepResult TxWaitAck(ProtocolRecord& rec, uintptr_t trigger) {
    Input in = ReadInput(rec, trigger);
    if (auto done = Opening(rec, in, tzError)) return *done;
    return TxHeaderWhileSending(rec, in);
}

StepResult TxSendEof(ProtocolRecord& rec) {
    SendBinary(rec, PositionHeader(ZEOF, Pos32(rec.FilePos)));
    ProtocolLine(rec).SetStatusTrigger(rec.OutUsedTrigger, 0, true);
    int64_t queued = ProtocolLine(rec).OutBuffUsed();
    // Twice the estimated drain time: 24000 bytes queued at 1200 per second give 40 seconds, armed
    // as 728 ticks of 1/18.2 s. Estimates of 8 seconds or less, and an unknown rate, become 10
    // seconds, or 182 ticks.
    int64_t seconds = rec.ActualCPS > 0 ? 2 * queued / rec.ActualCPS : 0;
    if (seconds <= 8) seconds = 10;
    ProtocolArmTimeout(rec, seconds * 182 / 10);
    return Next(rec, tzDrainEof, StepResult::Return);
}

StepResult TxEofHeaders(ProtocolRecord& rec, Input in, bool resendOnError) {
    ZmodemPart& z = Zm(rec);
    if (in == Input::Cancel) return PeerCancelled(rec, tzError);
    if (in == Input::Timeout || in == Input::BadHeader || in == Input::BadData || in == Input::TooLong) {
        ProtocolCountError(rec);
        if (TooManyErrors(rec, kMaxDataErrors)) return Next(rec, tzError);
        // Once the output has drained, a miss means the ZEOF needs repeating. While it is still
        // draining, a damaged header restarts a data frame at the current position instead.
        return resendOnError ? Next(rec, tzSendEof) : Next(rec, tzStartData);
    }
    switch (z.RxHeader.Type) {
    // A receiver that asks for the next file, or skips the rest of this one, has finished with it,
    // and both are logged as sent.
    case ZRINIT:
    case ZSKIP:
        rec.ProtocolStatus = psEndFile;
        FinishFile(rec, lfTransmitOk);
        return Next(rec, tzGetFile);
    case ZACK: return StepResult::LoopWhileChar;
    default: return TxOtherHeader(rec, StepResult::LoopWhileChar);
    }
}

StepResult TxDrainEof(ProtocolRecord& rec, uintptr_t trigger) {
    // Waiting for the answer starts only when the ZEOF has left the buffer; otherwise a slow line
    // would use up FinishWait before the peer saw it.
    if (Fired(trigger, rec.OutUsedTrigger)) {
        ProtocolArmTimeout(rec, rec.FinishWait);
        return Next(rec, tzCheckEof, StepResult::LoopWhileChar);
    }
    if (Fired(trigger, rec.TimeoutTrigger)) {
        ReportError(rec, ecTimeout);
        return Next(rec, tzError);
    }
    Input in = ReadInput(rec, 0);
    if (in == Input::Nothing) return StepResult::Return;
    StepResult r = TxEofHeaders(rec, in, false);
    // If the header changed nothing, the machine must go back to waiting for the drain or its
    // time-out. If it chose another state, that step's own result stands.
    return Zm(rec).ZState == tzDrainEof ? StepResult::Return : r;
}

StepResult TxCheckEof(ProtocolRecord& rec, uintptr_t trigger) {
    Input in = ReadInput(rec, trigger);
    if (auto done = Opening(rec, in, tzError)) return *done;
    return TxEofHeaders(rec, in, true);
}

StepResult TxSendFinish(ProtocolRecord& rec) {
    SendFin(rec);
    rec.BlockErrors = 0;
    return Next(rec, tzChkFinish, StepResult::LoopWhileChar);
}

StepResult TxChkFinish(ProtocolRecord& rec, uintptr_t trigger) {
    ZmodemPart& z = Zm(rec);
    Input in = ReadInput(rec, trigger);
    if (in == Input::Nothing) return StepResult::Return;
    // The closing "OO" answers a proper ZFIN and nothing else.
    if (in == Input::Header && z.RxHeader.Type == ZFIN) ProtocolLine(rec).PutString("OO");
    // All files were done before ZFIN went out, so any other answer, a time-out included, still
    // ends the batch as a success.
    rec.ProtocolError = 0;
    rec.ProtocolStatus = psOK;
    return Next(rec, tzCleanup);
}

void TellPeerOfFailure(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    if (!z.TellPeer) return;
    // Cleared first so the cancel goes out once per failure. The flush then keeps it from waiting
    // behind file data the peer no longer needs.
    z.TellPeer = false;
    ProtocolLine(rec).FlushOutBuffer();
    SendCancel(rec);
}

StepResult TxError(ProtocolRecord& rec) {
    if (rec.FileStarted) FinishFile(rec, lfTransmitFail);
    // After a cancel the output may hold the cancel sequence ZmodemAbort queued, and flushing
    // would throw it away before it is sent.
    if (rec.ProtocolStatus != psCancelRequested) ProtocolLine(rec).FlushOutBuffer();
    TellPeerOfFailure(rec);
    return Next(rec, tzCleanup);
}

StepResult TxCleanup(ProtocolRecord& rec) {
    ProtocolDropInput(rec);
    SendAttention(rec);
    return EndMachine(rec);
}

StepResult TransmitStep(ProtocolRecord& rec, uint32_t, uintptr_t trigger) {
    // A status trigger is no event for the protocol, so it leaves the state and its wait
    // untouched.
    if (Fired(trigger, rec.StatusTrigger)) return StepResult::Return;
    switch (Zm(rec).ZState) {
    case tzInitial: return TxInitial(rec);
    case tzHandshake: return TxHandshake(rec, trigger);
    case tzGetFile: return TxGetFile(rec);
    case tzSendFile: return TxSendFile(rec);
    case tzCheckFile: return TxCheckFile(rec, trigger);
    case tzStartData: return TxStartData(rec);
    case tzEscapeData: return TxEscapeData(rec);
    case tzSendData: return TxSendData(rec, trigger);
    case tzWaitAck: return TxWaitAck(rec, trigger);
    case tzSendEof: return TxSendEof(rec);
    case tzDrainEof: return TxDrainEof(rec, trigger);
    case tzCheckEof: return TxCheckEof(rec, trigger);
    case tzSendFinish: return TxSendFinish(rec);
    case tzChkFinish: return TxChkFinish(rec, trigger);
    case tzError: return TxError(rec);
    case tzCleanup: return TxCleanup(rec);
    default: return StepResult::Return;
    }
}

// ---- receiver ----

// The offset on the line of the next byte wanted: with append the file
// grows from its old end while the sender counts from 0.
int64_t WirePos(ProtocolRecord& rec) { return rec.FilePos - Zm(rec).AppendBase; }

// Only prepares the ZRINIT. RxDelay sends it, or sends a ZSKIP in its place when SkipFile has
// asked for one.
StepResult RxRqstFile(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    z.Reader.ResetCancelCount();
    uint8_t flags = kZrinitFlags | (z.EscapeAll ? ESCCTL : 0);
    z.TxHeader = FlagsHeader(ZRINIT, flags);
    return Next(rec, rzDelay);
}

StepResult RxDelay(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    Header h = z.TxHeader;
    h.Type = z.InitHeaderType;
    // Built afresh so the ability flags in the prepared ZRINIT do not go out inside a ZSKIP.
    if (h.Type == ZSKIP) h = PositionHeader(ZSKIP, 0);
    SendHex(rec, h);
    // F8: one ZSKIP for the skipped file; ZRINIT again after it.
    z.InitHeaderType = ZRINIT;
    z.Reader.ExpectHeader();
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, rzWaitFile, StepResult::LoopWhileChar);
}

void SendFreeCount(ProtocolRecord& rec) {
    struct statvfs fs {};
    std::string dir = rec.DestDir.empty() ? "." : rec.DestDir;
    // The answer has 32 bits, so 5 GiB free is reported as 4294967295. When the file system cannot
    // be asked, the answer is 0.
    uint64_t free = ::statvfs(dir.c_str(), &fs) == 0 ? uint64_t(fs.f_bavail) * fs.f_frsize : 0;
    SendHex(rec, PositionHeader(ZACK, static_cast<uint32_t>(std::min<uint64_t>(free, 0xFFFFFFFFu))));
}

StepResult RxWaitFile(ProtocolRecord& rec, uintptr_t trigger) {
    ZmodemPart& z = Zm(rec);
    Input in = ReadInput(rec, trigger);
    if (auto done = Opening(rec, in, rzError)) return *done;
    // Silence or a damaged header leads back to rzRqstFile, which repeats the ZRINIT.
    if (in != Input::Header) return RetriesLeft(rec) ? Next(rec, rzRqstFile) : Next(rec, rzError);
    const Header& h = z.RxHeader;
    switch (h.Type) {
    case ZRQINIT: return Next(rec, rzRqstFile);
    case ZSINIT:
        // The reader must be switched before the next read, because the subpacket may already be
        // waiting in Held. The header is saved in TxHeader for RxSendInit, which needs its flags
        // after the subpacket is in.
        z.Reader.ExpectData(sizeof z.Attention);
        z.TxHeader = h;
        return Next(rec, rzSendBlock, StepResult::LoopWhileChar);
    case ZFILE:
        z.ConversionOption = h.Data[ZF0];
        z.TransportOption = h.Data[ZF2];
        // A sender that names no rule gets write protection, so an existing file is not replaced
        // by default. A local override keeps its own rule.
        if (!z.OptionOverride) z.FileMgmtOption = h.Data[ZF1] == 0 ? uint32_t{zfoWriteProtect} : h.Data[ZF1];
        rec.BlockErrors = 0;
        z.Reader.ExpectData(1024);
        return Next(rec, rzCollFile, StepResult::LoopWhileChar);
    case ZFIN:
    case ZCOMPL: return Next(rec, rzSendFinish);
    case ZFREECNT: SendFreeCount(rec); break;
    // Remote commands are refused with a ZNAK and never run.
    case ZCOMMAND: SendHex(rec, PositionHeader(ZNAK, 0)); break;
    default: break;
    }
    return StepResult::LoopWhileChar;
}

// The wait for the subpacket behind ZFILE or ZSINIT: a whole one goes on in
// `whole`, a damaged one back to the file request. A time-out gets a ZNAK and
// the wait goes on in `onTimeout`: in the same state for the same subpacket,
// in another for a header.
StepResult RxSubpacket(ProtocolRecord& rec, uintptr_t trigger, uint8_t whole, uint8_t onTimeout) {
    ZmodemPart& z = Zm(rec);
    Input in = ReadInput(rec, trigger);
    if (auto done = Opening(rec, in, rzError)) return *done;
    switch (in) {
    case Input::Data: return Next(rec, whole);
    case Input::Timeout:
        if (!RetriesLeft(rec)) return Next(rec, rzError);
        SendHex(rec, PositionHeader(ZNAK, 0));
        // Going on in another state means the sender is expected to repeat its whole frame, so the
        // reader hunts for a header. Staying in the same state leaves it collecting the subpacket.
        if (onTimeout != z.ZState) z.Reader.ExpectHeader();
        ProtocolArmTimeout(rec, rec.HandshakeWait);
        return Next(rec, onTimeout, StepResult::Return);
    default:
        z.Reader.ExpectHeader();
        return Next(rec, rzRqstFile);
    }
}

StepResult RxCollFile(ProtocolRecord& rec, uintptr_t trigger) {
    return RxSubpacket(rec, trigger, rzStartFile, rzCollFile);
}

StepResult RxSendBlock(ProtocolRecord& rec, uintptr_t trigger) {
    return RxSubpacket(rec, trigger, rzSendInit, rzWaitFile);
}

StepResult RxSendInit(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    // Zeros first, so a string shorter than the array ends with a 0 and leaves nothing of an older
    // one behind it.
    z.Attention.fill(0);
    std::copy_n(z.Reader.Data(), std::min<size_t>(z.Reader.DataLen(), 32), z.Attention.begin());
    // TxHeader holds the received ZSINIT here, saved by RxWaitFile; its flags say whether the
    // sender wants every control character escaped.
    z.EscapeAll = (z.TxHeader.Data[ZF0] & TESCCTL) != 0;
    z.Escaper.SetEscapeAll(z.EscapeAll);
    z.Reader.ExpectHeader();
    SendHex(rec, PositionHeader(ZACK, 1));
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, rzWaitFile, StepResult::LoopWhileChar);
}

StepResult RxSync(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    // What is still held belongs to the stream before this request and would be misread as the
    // answer to it.
    ProtocolDropInput(rec);
    z.Reader.ExpectHeader();
    // The position is the sender's count, not the local offset: resuming at 3000 asks for 3000,
    // but appending behind 3000 old bytes asks for 0.
    SendHex(rec, PositionHeader(ZRPOS, Pos32(WirePos(rec))));
    rec.BytesRemaining = rec.FileSize - rec.FilePos;
    rec.BytesTransferred = rec.FilePos;
    rec.BlockErrors = 0;
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    return Next(rec, rzStartData, StepResult::LoopWhileChar);
}

void SkipFile(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    // One-shot: RxDelay sends this type in place of ZRINIT and then puts ZRINIT back, so the next
    // request is an ordinary one.
    z.InitHeaderType = ZSKIP;
    rec.ProtocolStatus = psSkipFile;
    rec.LogFile(rec, lfReceiveSkip);
}

StepResult RxStartFile(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    // The subpacket is read out before the reader is turned back to headers.
    bool placed = ReadFileInfo(rec, z.Reader.Data(), z.Reader.DataLen());
    z.Reader.ExpectHeader();
    // Cleared so that the status test after PrepareWriting sees only what that hook decided for
    // this file.
    rec.ProtocolStatus = psOK;
    rec.ProtocolError = 0;
    rec.BytesTransferred = 0;
    rec.BytesRemaining = rec.FileSize;
    rec.LogFile(rec, lfReceiveStart);
    // F11: a name that would leave the destination directory is refused.
    if (!placed || !rec.AcceptFile(rec)) {
        SkipFile(rec);
        return Next(rec, rzRqstFile);
    }
    rec.PrepareWriting(rec);
    if (rec.ProtocolError != 0) {
        // A file that cannot be created is skipped and the session goes on,
        // as a refused one is: the error was reported with its name.
        rec.ProtocolError = 0;
        SkipFile(rec);
        return Next(rec, rzRqstFile);
    }
    // Not failures but the outcome of the file management rules: no file was opened, so a ZSKIP is
    // all that is needed.
    if (rec.ProtocolStatus == psFileDoesntExist || rec.ProtocolStatus == psCantWriteFile) {
        SkipFile(rec);
        return Next(rec, rzRqstFile);
    }
    // Appending: the whole incoming file is written behind the old end.
    z.HeaderPos = 0;
    ProtocolStartTiming(rec);
    return Next(rec, rzSync);
}

StepResult RxDataHeader(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    switch (z.RxHeader.Type) {
    // The sender repeats ZFILE when it missed the ZRPOS, so the position is simply sent again.
    case ZFILE: return Next(rec, rzSync);
    case ZNAK:
        ProtocolCountError(rec);
        if (TooManyErrors(rec, kMaxDataErrors)) return Next(rec, rzError);
        return Next(rec, rzSync);
    case ZDATA:
        // Data is taken only if it continues exactly where the file stands. Any other offset would
        // leave a gap or write bytes twice, so it goes the way of an unexpected header below.
        if (z.HeaderPos == WirePos(rec)) {
            // Whatever our own block size, a sender may use 8192-byte
            // subpackets (the most the protocol allows); refusing them only
            // costs resends until it halves, and one that never does fails.
            z.Reader.ExpectData(kMaxSubpacket);
            ProtocolArmTimeout(rec, rec.HandshakeWait);
            return Next(rec, rzCollData, StepResult::LoopWhileChar);
        }
        break;
    case ZEOF:
        // After a ZRPOS, a ZEOF from before it may still come: flushing and
        // asking again would throw away the answer that follows it, every
        // time. It is let pass; a time-out still asks again.
        if (z.ZState == rzStartData && z.HeaderPos != WirePos(rec)) return StepResult::LoopWhileChar;
        // Outside rzStartData a ZEOF gets here with any position; RxEndOfFile makes the comparison
        // and asks again if bytes are missing.
        rec.ProtocolStatus = psEndFile;
        return Next(rec, rzEndOfFile);
    default: break;
    }
    ProtocolCountError(rec);
    if (TooManyErrors(rec, kMaxDataErrors)) return Next(rec, rzError);
    // The attention string goes out before the new ZRPOS, so a sender in full stream can stop and
    // listen for it.
    SendAttention(rec);
    return Next(rec, rzSync);
}

// Waiting for a header: before data (rzStartData) or after the last
// subpacket of a file (rzWaitEof).
StepResult RxWaitHeader(ProtocolRecord& rec, uintptr_t trigger) {
    Input in = ReadInput(rec, trigger);
    if (auto done = Opening(rec, in, rzError)) return *done;
    if (in == Input::Header) return RxDataHeader(rec);
    if (SilentTooLong(rec, in)) return Next(rec, rzError);
    return RetriesLeft(rec) ? Next(rec, rzSync) : Next(rec, rzError);
}

StepResult RxCollData(ProtocolRecord& rec, uintptr_t trigger) {
    ZmodemPart& z = Zm(rec);
    Input in = ReadInput(rec, trigger);
    if (auto done = Opening(rec, in, rzError)) return *done;
    switch (in) {
    case Input::Data: break;
    default:
        if (SilentTooLong(rec, in)) return Next(rec, rzError);
        ProtocolCountError(rec);
        if (rec.BlockErrors > kMaxDataErrors - 1) {
            ReportError(rec, ecTooManyErrors);
            return Next(rec, rzError);
        }
        SendAttention(rec);
        return Next(rec, rzSync);
    }
    ProtocolArmTimeout(rec, rec.HandshakeWait);
    int32_t len = static_cast<int32_t>(z.Reader.DataLen());
    // A true result means the write failed. The sender is still streaming, so the error state has
    // to send it a cancel.
    if (rec.WriteProtocolBlock(rec, z.Reader.Data(), len)) return FailLocally(rec, rzError);
    rec.FilePos += len;
    rec.BytesTransferred += len;
    // Held at 0 because a sender may deliver more than the size it announced.
    rec.BytesRemaining = std::max<int64_t>(0, rec.BytesRemaining - len);
    switch (z.Reader.FrameEnd()) {
    // ZCRCE closes the frame without an answer. ZCRCW closes it and wants a ZACK, ZCRCQ wants one
    // while data goes on, and any other ending just continues with the next subpacket.
    case ZCRCE: z.Reader.ExpectHeader(); return Next(rec, rzWaitEof, StepResult::LoopWhileChar);
    case ZCRCW:
        z.Reader.ExpectHeader();
        // The acknowledgement counts as the sender does: appending behind 3000 bytes with FilePos
        // at 4024, it says 1024.
        SendHex(rec, PositionHeader(ZACK, Pos32(WirePos(rec))));
        return Next(rec, rzStartData, StepResult::LoopWhileChar);
    case ZCRCQ: SendHex(rec, PositionHeader(ZACK, Pos32(WirePos(rec)))); break;
    default: break;
    }
    return StepResult::LoopWhileChar;
}

StepResult RxEndOfFile(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    // The sender's end must equal what was written; otherwise something was lost and the rest is
    // asked for again.
    if (z.HeaderPos != WirePos(rec)) return Next(rec, rzSync);
    rec.ShowStatus(rec, 0);
    // Set only around this one call, so that FinishWriting gives a complete file the sender's
    // date, while the same hook called from RxError does not.
    z.FileComplete = true;
    rec.FinishWriting(rec);
    z.FileComplete = false;
    rec.LogFile(rec, rec.ProtocolError == 0 ? lfReceiveOk : lfReceiveFail);
    if (rec.ProtocolError != 0) return FailLocally(rec, rzError);
    rec.Timing = false;
    return Next(rec, rzRqstFile);
}

StepResult RxSendFinish(ProtocolRecord& rec) {
    SendFin(rec);
    // The count starts over with each ZFIN. BlockErrors is left alone, because RxCollFin comes
    // back here for every resend and adds up its time-outs against FinishRetry.
    Zm(rec).OCount = 0;
    return Next(rec, rzCollFin, StepResult::LoopWhileChar);
}

StepResult RxCollFin(ProtocolRecord& rec, uintptr_t trigger) {
    ZmodemPart& z = Zm(rec);
    // Starting from no errors with a FinishRetry of 3, two time-outs repeat the ZFIN and the third
    // ends the session as a success, since the files are already complete.
    if (Fired(trigger, rec.TimeoutTrigger)) {
        ProtocolCountError(rec);
        if (rec.BlockErrors < z.FinishRetry) return Next(rec, rzSendFinish);
        rec.ProtocolStatus = psOK;
        return Next(rec, rzCleanup);
    }
    // OCount lives in the part, so the two letters may arrive in separate calls, and other
    // characters between them are passed over.
    for (int c = ProtocolReadByte(rec); c >= 0; c = ProtocolReadByte(rec)) {
        if (c == 'O' && ++z.OCount >= 2) {
            rec.ProtocolStatus = psOK;
            return Next(rec, rzCleanup);
        }
    }
    return StepResult::Return;
}

StepResult RxError(ProtocolRecord& rec) {
    // Between files nothing is open, so nothing is closed or logged as failed.
    if (rec.FileOpen) {
        rec.FinishWriting(rec);
        rec.LogFile(rec, lfReceiveFail);
    }
    TellPeerOfFailure(rec);
    return Next(rec, rzCleanup);
}

StepResult RxCleanup(ProtocolRecord& rec) {
    ProtocolDropInput(rec);
    return EndMachine(rec);
}

StepResult ReceiveStep(ProtocolRecord& rec, uint32_t, uintptr_t trigger) {
    if (Fired(trigger, rec.StatusTrigger)) return StepResult::Return;
    switch (Zm(rec).ZState) {
    case rzRqstFile: return RxRqstFile(rec);
    case rzDelay: return RxDelay(rec);
    case rzWaitFile: return RxWaitFile(rec, trigger);
    case rzCollFile: return RxCollFile(rec, trigger);
    case rzSendInit: return RxSendInit(rec);
    case rzSndBlkPrp:
    case rzSendBlock: return RxSendBlock(rec, trigger);
    case rzSync: return RxSync(rec);
    case rzStartFile: return RxStartFile(rec);
    case rzStartData:
    case rzWaitEof: return RxWaitHeader(rec, trigger);
    case rzCollData: return RxCollData(rec, trigger);
    case rzEndOfFile: return RxEndOfFile(rec);
    case rzSendFinish: return RxSendFinish(rec);
    case rzCollFin: return RxCollFin(rec, trigger);
    case rzError:
    case rzWaitCancel: return RxError(rec);
    case rzCleanup: return RxCleanup(rec);
    default: return StepResult::Return;
    }
}

// A record without a part has no state, so the frame is given null instead of an address inside
// it.
uint8_t* StateOf(ProtocolRecord& rec) { return rec.Part != nullptr ? &Zm(rec).ZState : nullptr; }

// Carrier lost while only the closing words were missing (every file is
// complete): the end is the one the missing answer's time-outs would give.
bool EndsAsFinished(ProtocolRecord& rec, bool sendCancel, uint8_t finishing, uint8_t finishingTo) {
    ZmodemPart& z = Zm(rec);
    // A stop that is to send a cancel is a real abort, even during the closing exchange, and does
    // not count as finished.
    if (sendCancel || (z.ZState != finishing && z.ZState != finishingTo)) return false;
    rec.ProtocolStatus = psOK;
    // Which side is meant follows from the order of the state values: the transmitter's states
    // come before rzRqstFile.
    z.ZState = finishing < rzRqstFile ? tzCleanup : rzCleanup;
    return true;
}

// True means the stop was turned into a normal end through cleanup. Otherwise the cancel, if one
// is wanted, has been queued by the time this returns false.
bool TxStop(ProtocolRecord& rec, bool sendCancel) {
    if (EndsAsFinished(rec, sendCancel, tzSendFinish, tzChkFinish)) return true;
    if (sendCancel) ZmodemAbort(rec);
    return false;
}

bool RxStop(ProtocolRecord& rec, bool sendCancel) {
    if (EndsAsFinished(rec, sendCancel, rzSendFinish, rzCollFin)) return true;
    if (sendCancel) ZmodemAbort(rec);
    return false;
}

const EngineFrame kTransmitFrame{StateOf, tzDone, tzError, TxStop, TransmitStep};
const EngineFrame kReceiveFrame{StateOf, rzDone, rzError, RxStop, ReceiveStep};

}  // namespace

// ---- public ----

ZmodemPart* ZmodemPartOf(ProtocolRecord& rec) { return dynamic_cast<ZmodemPart*>(rec.Part.get()); }

// Must run before anything else here, since it creates the part that Zm relies on, replacing
// whatever part the record held. The waits are in ticks of 1/18.2 s: 364 is 20 seconds and 1092 is
// 60.
int ZmodemInit(ProtocolRecord& rec) {
    auto part = std::make_unique<ZmodemPart>();
    AllocateBuffers(*part);
    rec.Part = std::move(part);
    rec.ProtocolType = ptZmodem;
    rec.BatchProtocol = true;
    rec.BlockCheckMethod = bcmCrc32;
    rec.BlockLen = 1024;
    rec.Overhead = 20;
    rec.TurnDelay = 0;
    rec.FinishWait = 364;
    rec.HandshakeWait = 1092;
    rec.ReceiveTimeout = 364;
    rec.FileDate = 0;
    rec.FilePos = 0;
    // Only the writing hooks are ZMODEM's own, for resume, append and file dates; the reading
    // hooks are left as they were.
    rec.PrepareWriting = ZmodemWritePrepare;
    rec.FinishWriting = ZmodemWriteFinish;
    return ecOK;
}

// Releases the part only if it is ZMODEM's, so calling this on another protocol's record or a
// second time changes nothing.
void ZmodemDone(ProtocolRecord& rec) {
    if (ZmodemPartOf(rec) != nullptr) rec.Part.reset();
}

int ZmodemSet8K(ProtocolRecord& rec, bool on) {
    ZmodemPart* z = ZmodemPartOf(rec);
    if (z == nullptr || rec.ProtocolType != ptZmodem) return ecBadProtocolFunction;
    z->Use8K = on;
    if (on) rec.Options |= kZmodemOption8K;
    else rec.Options &= ~kZmodemOption8K;
    // Replaces both buffers, including an encoded subpacket waiting for room, so the size may be
    // changed only between transfers.
    AllocateBuffers(*z);
    rec.BlockLen = on ? 8192 : 1024;
    return ecOK;
}

int ZmodemSetFinishRetry(ProtocolRecord& rec, int32_t wait, int32_t retries) {
    ZmodemPart* z = ZmodemPartOf(rec);
    if (z == nullptr) return ecBadProtocolFunction;
    // A FinishWait of 0 is kept as it is; only a wait already in use takes the new value. The
    // retry count is set either way.
    if (rec.FinishWait != 0) rec.FinishWait = wait;
    z->FinishRetry = retries;
    return ecOK;
}

void ZmodemPrepareTransmit(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    uint32_t needed = z.Use8K ? 16414 : 2078;
    // Free plus used is the buffer's full capacity, so data still queued from before does not make
    // a large enough buffer fail. On failure the state is left alone and the reported error
    // stands.
    if (ProtocolLine(rec).OutBuffFree() + ProtocolLine(rec).OutBuffUsed() < needed) {
        ReportError(rec, ecOutputBufferTooSmall);
        return;
    }
    ProtocolResetCounters(rec);
    ProtocolShowFirstStatus(rec);
    rec.Timing = false;
    // Starts with minimal escaping; TxHandshake sets the real choice from the receiver's ZRINIT.
    z.Escaper.SetEscapeAll(false);
    z.Reader.ExpectHeader();
    z.SilentWaits = 0;
    z.TellPeer = false;
    z.ZState = tzInitial;
    rec.ProtocolError = 0;
}

void ZmodemPrepareReceive(ProtocolRecord& rec) {
    ZmodemPart& z = Zm(rec);
    ProtocolResetCounters(rec);
    ProtocolShowFirstStatus(rec);
    rec.Timing = false;
    // Drops characters left from before, so an old header cannot be taken for the sender's answer
    // to the first ZRINIT.
    ProtocolDropInput(rec);
    // A ZSKIP left pending by an earlier session would otherwise go out first in this one.
    z.InitHeaderType = ZRINIT;
    z.Reader.ExpectHeader();
    z.SilentWaits = 0;
    z.TellPeer = false;
    z.ZState = rzRqstFile;
    rec.ProtocolError = 0;
}

int ZmodemTransmit(uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    return RunProtocolMachine(kTransmitFrame, msg, trigger, lParam);
}

int ZmodemReceive(uint32_t msg, uintptr_t trigger, intptr_t lParam) {
    return RunProtocolMachine(kReceiveFrame, msg, trigger, lParam);
}
