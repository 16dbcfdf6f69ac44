#pragma once

// Saved files onto their disks. A download is written without a flush per file (the flush is
// what makes a run of small files slow); a run flushes what it saved once, at its end, so that
// a file it reports as saved survives a power cut.

#include <QStringList>

#include <functional>

// Writes the files (their data, and their names in their folders) through to their disks: one
// flush of each file system they are on where the system has that (Linux), else each file's own
// flush. Blocks until done; call it off the window's thread. Files no longer there are passed
// over.
void FlushFiles(const QStringList& paths);

// Asks the disks to start writing the files' data now, without waiting for it (Linux); nothing
// elsewhere. A flush after it has less left to write.
void StartWritingFiles(const QStringList& paths);

// Tests: called instead of the flush, on the thread that flushes; empty restores the flush.
void SetFlushFilesHook(std::function<void(const QStringList& paths)> hook);
