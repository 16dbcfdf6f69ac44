#pragma once

// The record of runs: every run, in the window or unattended, adds one line to a file in the
// member's state folder; the start page shows the last, `velmira --history` the last few.
//
// One JSON object per line. A line is written with one call, so an interruption leaves at worst
// the last line cut off; reading passes over it and the next entry replaces it. A file whose first
// line is no entry (something else's file, or garbage) is set aside under a dated name and a new
// one started. The file is readable by its owner only and kept within a bound: past it, the oldest
// entries go, the file rewritten beside itself and renamed over. Nothing here throws or stops the
// caller: a run is never held up by its record; the outcome says what happened, for the log.

#include "session/RunTypes.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// How a run was started.
enum class TRunStart {
    Window,     // the member ticked files and pressed Start
    WindowAuto, // the window's one-step run of the new files
    Unattended, // velmira --download-new, from the daily timer
};

struct TRunEntry
{
    QDateTime Time;    // when the run began, in UTC
    int Provider = -1; // the catalogue's provider, -1 none
    int Course = -1;   // the catalogue's course, -1 none (credit billing's automatic course)
    TRunStart Start = TRunStart::Window;
    // What the run came to. Kept: Ticked, Done, Skipped, Failed, Aborted, Unmarked, Stopped, Stop,
    // Bytes, ElapsedMs; the list of stops and the full disk's folder are not.
    TRunCounts Counts;
    QStringList Files; // the files fetched, at most kMaxEntryFiles of them
    int MoreFiles = 0; // files fetched beyond those named
};

// The names an entry keeps, and the longest name kept whole.
constexpr int kMaxEntryFiles = 200;
constexpr int kMaxEntryFileName = 255;

// The file's bound. Past MaxBytes the oldest entries go until the file holds no more than
// KeepBytes, so it is not rewritten on every run.
struct THistoryLimits
{
    qint64 MaxBytes = 256 * 1024;
    qint64 KeepBytes = 192 * 1024;
};

enum class THistoryStatus {
    Ok,         // read, or written
    Missing,    // read: there is no record yet
    Unreadable, // read: the file is no record of runs (it is left as it is; the next entry sets it aside)
    Failed,     // the file could not be read or written; Detail says why
};

struct THistoryOutcome
{
    THistoryStatus Status = THistoryStatus::Ok;
    QString Detail;         // the system's reason when Failed
    QString SetAside;       // written: an unreadable file was first moved here
    bool TornLine = false;  // a line cut off by an interruption was passed over (read) or dropped (written)
    int DroppedEntries = 0; // written: the oldest entries dropped to keep the bound
};

struct TRunHistory
{
    QList<TRunEntry> Entries; // oldest first
    THistoryOutcome Outcome;
};

// $XDG_STATE_HOME/velmira2/history.jsonl (~/.local/state/velmira2/history.jsonl when unset); on
// Windows in the working folder of the application-data folder.
QString RunHistoryPath();

// Adds the entry at the end of the file, creating the file (and its folder) when missing. Reads
// the file whole (within its bound) and waits up to 2 s for another program writing it: the
// window calls it off its own thread.
THistoryOutcome AppendRunEntry(const QString& path, const TRunEntry& entry,
                               const THistoryLimits& limits = {});

// The newest maxEntries entries, oldest first. Never changes the file.
TRunHistory ReadRunHistory(const QString& path, int maxEntries);

// An entry as a line of the file (without its line break), and back; false for a line that is
// no entry.
QByteArray RunEntryLine(const TRunEntry& entry);
bool ParseRunEntryLine(const QByteArray& line, TRunEntry& entry);
