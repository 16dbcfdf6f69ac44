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
        outcome.Failure = aborted ? TFailureClass::None : FailureClassOf(result);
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
    outcome.Failure = FailureClassOf(result);
    return outcome;
}

TFailureClass FailureClassOf(const TTransferResult& result)
{
    using C = TFailureClass;
    switch (result.Error) {
    case TTransferError::None:
    case TTransferError::Aborted:
        return C::None;
    case TTransferError::NoFolder:
    case TTransferError::Write:
    case TTransferError::DiskFull:
        return C::FileIO;
    case TTransferError::Connect:
    case TTransferError::Timeout:
    case TTransferError::ConnectionLost:
        return C::Network;
    case TTransferError::Certificate:
        return C::Certificate;
    case TTransferError::HttpStatus:
        // The service's files are behind the provider's download account: a refusal of it is a
        // refused login, any other status the server's error.
        return result.Status == 401 ? C::Login : C::ServerError;
    case TTransferError::BadAddress:
    case TTransferError::Protocol:
    case TTransferError::TooLarge:
    case TTransferError::Redirect:
        return C::Protocol;
    }
    return C::Generic;
}
