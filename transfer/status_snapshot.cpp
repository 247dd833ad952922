#include "transfer/status_snapshot.h"

#include "transfer/protocol_frame.h"
#include "transfer/protocol_record.h"

void PublishStatusSnapshot(ProtocolRecord& rec) {
    auto s = std::make_shared<ProtocolStatusSnapshot>();
    {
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
        s->ActualBPS = rec.ActualCPS * 10;
        s->StatusCode = rec.ProtocolStatus;
        s->ProtocolError = rec.ProtocolError;
        s->EstimatedSecs = ProtocolEstimateSeconds(rec, rec.FileSize);
        s->RemainingSecs = ProtocolEstimateSeconds(rec, s->BytesRemaining);
        s->WorkFileCreated = rec.WorkFileCreated;
    }
    rec.Snapshot.Publish(std::move(s));
}
