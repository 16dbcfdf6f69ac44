#pragma once

// Work that may wait on a disk, done on a thread of the pool, its answer on the caller's thread.

#include <QObject>

#include <functional>

// Runs work on a thread of the pool, then answer on context's thread. Nothing is answered when
// context has gone meanwhile; the work itself always runs to its end.
void RunOnPool(QObject* context, std::function<void()> work, std::function<void()> answer);
