#include "session/FileOutcome.h"

#include "session/RunText.h"

TFileOutcome FileOutcome(const TTransferResult& result, TRunStop runStop)
{
    const bool aborted = runStop == TRunStop::Aborted;
    TFileOutcome outcome;
    if (result.Skipped) {
        outcome.Mark = TRowState::Skipped;
        return outcome;
    }
    switch (result.Error) {
    case TTransferError::None:
        outcome.Mark = TRowState::Done;
        return outcome;
    case TTransferError::Aborted:
        // Only a file the member's Abort cut off on the network is marked; one that never left
        // the queue, or one cut because the run stopped for another reason, was simply not done.
        if (aborted && result.OnWire) {
            outcome.Mark = TRowState::Aborted;
            outcome.Reason = RunText::FailureReason(result);
        }
        return outcome;
    case TTransferError::NoFolder:
        // Counted without a mark; the member hears of it while the run goes on.
        outcome.NoFolder = !aborted;
        return outcome;
    case TTransferError::DiskFull:
        outcome.Stop = aborted ? TRunStop::None : TRunStop::DiskFull;
        break;
    case TTransferError::Connect:
        // The client tried until the server had not been reached for a while.
        outcome.Stop = aborted ? TRunStop::None : TRunStop::Unreachable;
        break;
    default:
        break;
    }
    outcome.Mark = TRowState::Failed;
    outcome.Reason = RunText::FailureReason(result);
    return outcome;
}
