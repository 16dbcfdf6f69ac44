#pragma once

// What a file's answer makes of its row and of its run: one table for every answer, whether the
// run goes on or the member has aborted it.

#include "download/Transfer.h"
#include "session/RunTypes.h"

#include <QString>

struct TFileOutcome
{
    TRowState Mark = TRowState::Listed;          // Done, Skipped, Failed or Aborted; Listed: no mark
    QString Reason;                              // Failed or Aborted: why, for the member
    TRunStop Stop = TRunStop::None;              // the run stops for it
    bool NoFolder = false;                       // its folder could not be made: the member is told
    TFailureClass Failure = TFailureClass::None; // Failed, or no folder: what kind of trouble

    bool operator==(const TFileOutcome&) const = default;
};

// The outcome of result for a run that has stopped for runStop so far (None: it goes on). Once
// the member has aborted, a file is what it came to: saved, already there, failed, or cut off
// on the network; nothing stops the run again and nobody is asked.
TFileOutcome FileOutcome(const TTransferResult& result, TRunStop runStop);

// What kind of trouble a transfer's failure was (None for a success or an Abort).
TFailureClass FailureClassOf(const TTransferResult& result);
