#pragma once

// What a run is made of, apart from what it says: where a row stands, why a run stopped, what it
// came to, how it goes.

#include "util/FailureClass.h"

#include <QList>
#include <QString>
#include <QStringList>

// Where a row of the list stands. Done, Skipped, Failed and Aborted are the row's mark; the
// others have none.
enum class TRowState : qint8 {
    Listed,   // not part of a run (or left by one without a mark: no folder, not started)
    Waiting,  // in the run, not on the network yet
    Transfer, // on the network
    Done,     // transferred
    Skipped,  // already there, overwriting off: nothing fetched
    Failed,   // the transfer failed or the file was refused; Reason says why
    Aborted,  // cut off on the network by the member's Abort (drawn as a failure)
};
bool IsMark(TRowState state);

// Why a run ended before its last file, the most serious first.
enum class TRunStop {
    None,
    Aborted,     // the member's Abort
    DiskFull,    // the disk of a data folder is full
    Unreachable, // the server has not been reached for a while, however often it was tried
    NoFolder,    // a file's kind has no folder set (the general error report follows)
};

// What a run came to: files ticked and what became of them.
struct TRunCounts
{
    int Ticked = 0;
    int Done = 0;
    int Skipped = 0;                // already there, overwriting off
    int Failed = 0;                 // transfer failed, name refused, or the file could not be saved
    int Aborted = 0;                // cut off on the network by the member's Abort
    int Unmarked = 0;               // processed without a mark: its kind's folder could not be made
    bool Stopped = false;           // the run ended before its last file
    TRunStop Stop = TRunStop::None; // the most serious of Stops
    QList<TRunStop> Stops;          // every reason the run stopped for, the most serious first
    QString StopFolder;             // DiskFull: the folder whose disk is full
    qint64 Bytes = 0;               // received in the run
    qint64 ElapsedMs = 0;           // from the start of the run to its end
    TFailureClass Failure = TFailureClass::None; // the kind of the failures, the lowest of them
    // Not done: never started, or left unmarked (a kind without a folder).
    int NotStarted() const { return Ticked - Done - Skipped - Failed - Aborted; }
    bool AllWell() const { return !Stopped && Done + Skipped == Ticked; }
};

// How a run goes, as one snapshot: the files on the network, the bytes so far, the speed and the
// time left (-1 while it cannot be told).
struct TRunProgress
{
    int Ticked = 0;
    int Finished = 0;             // processed: done, skipped, failed, or without a folder
    QList<int> InTransfer;        // rows on the network, oldest first
    QStringList Names;            // their file names, in the same order
    int Newest = -1;              // the row that went to the network last
    qint64 TransferReceived = 0;  // of the files on the network
    qint64 KnownReceived = 0;     // of the files on the network whose length is known
    qint64 TransferAnnounced = 0; // of the files on the network whose length is known
    bool AllAnnounced = true;     // every file on the network has told its length
    qint64 Bytes = 0;             // received in the run
    qint64 BytesPerSecond = 0;
    qint64 SecondsLeft = -1;
    qint64 ServerWaitSeconds = 0; // the server asked for a pause: this much of it is left
    int Pace = 0;                 // files at once the server takes now; 0: as many as the member set
    int PaceChange = 0;           // the pace changed a moment ago: -1 lowered, 1 raised, 0 not lately
};
