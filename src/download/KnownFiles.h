#pragma once

// What the runs remember of the files they saved: the server's validators (ETag, Last-Modified)
// and the file as it was put in place, so that a later run asks the server only whether a file
// has changed. Kept in the working folder, one line per file; a file that cannot be read is
// started afresh (the files are then asked by their own times), never an error.

#include "download/TransferTypes.h"

#include <QHash>
#include <QString>

#include <optional>

class TKnownFiles
{
public:
    // The file in the working folder.
    static QString PathIn(const QString& workDir);
    // No more files are remembered than this; the longest unsaved ones go first.
    static constexpr int MaxFiles = 200000;

    // Reads what path holds; false (and nothing known) when it is missing or unreadable.
    bool Load(const QString& path);
    // Writes it whole beside itself and renames it over (readable by the member only).
    bool Save(const QString& path) const;

    std::optional<TKnownFile> Find(const QString& target) const;
    // A file saved by a request: its answer's validators and its time as put in place.
    void Remember(const QString& target, const TTransferResult& saved);
    int Count() const { return int(FFiles.size()); }

private:
    struct TEntry
    {
        TKnownFile File;
        qint64 Order = 0; // when it was remembered, in this record's own count
    };
    QHash<QString, TEntry> FFiles;
    qint64 FNext = 0;
};
