/*
 * Copies a record's figures into a new snapshot under the record's lock, then swaps it into the
 * record's slot. A reader still holding an earlier snapshot keeps it unchanged.
 */
#include "transfer/status_snapshot.h"

#include "transfer/protocol_frame.h"
#include "transfer/protocol_record.h"

void PublishStatusSnapshot(ProtocolRecord& rec) {
    auto s = std::make_shared<ProtocolStatusSnapshot>();
    {
        // The lock is recursive, so an engine that already holds it can publish without blocking
        // itself.
        std::lock_guard guard(rec.Lock);
        s->ProtocolType = rec.ProtocolType;
        s->BlockCheckMethod = rec.BlockCheckMethod;
        s->FileName = rec.PathName;
        s->FileLength = rec.FileSize;
        s->BlockLength = rec.BlockLen;
        s->BytesTransferred = ProtocolActualBytes(rec);
        s->BytesRemaining = ProtocolBytesLeft(rec);
        s->FileStartPosition = rec.InitFilePos;
        s->BlockErrors = rec.BlockErrors;
        s->TotalErrors = rec.TotalErrors;
        s->ElapsedTicks = rec.ElapsedTicks;
        // Counts ten bits to a character: 960 CPS shows as 9600.
        s->ActualBPS = rec.ActualCPS * 10;
        s->StatusCode = rec.ProtocolStatus;
        // A failure is often logged before the transfer's end turns its status into the error.
        s->ProtocolError = rec.ProtocolError != 0 ? rec.ProtocolError : ProtocolStatusError(rec.ProtocolStatus);
        s->EstimatedSecs = ProtocolEstimateSeconds(rec, rec.FileSize);
        // Reads the BytesRemaining set above, so it must stay after that assignment.
        s->RemainingSecs = ProtocolEstimateSeconds(rec, s->BytesRemaining);
        s->WorkFileCreated = rec.WorkFileCreated;
    }
    rec.Snapshot.Publish(std::move(s));
}
