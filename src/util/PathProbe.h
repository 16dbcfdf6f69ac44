#pragma once

// What is at a few places on disk, asked off the caller's thread: a folder on a network share
// that has dropped off can take a long time to say, and the window must not wait for it.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

enum class TPathKind { None, File, Folder, Other };

// Looks at every path on a thread of the pool and calls answer with their kinds, in order, on
// context's thread. Nothing is called when context has gone meanwhile.
void ProbePaths(QObject* context, const QStringList& paths,
                std::function<void(const QList<TPathKind>&)> answer);

// The kind of one path, on the calling thread.
TPathKind PathKind(const QString& path);
