#pragma once

// The file a download writes while it runs, and the checks of the place it goes to.
// RemoveStaleTransferFiles (Transfer.h) clears what a crash left of these files.

#include <QString>

#include <cstddef>

// A temporary name of ours beside the final one, plain unbuffered writes (curl hands over large
// pieces at a time), no flush. Put in place by Commit, removed by Discard or the destructor.
// Errors are errno values.
class TPartFile
{
public:
    TPartFile() = default;
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;
    ~TPartFile() { Discard(); }

    bool IsOpen() const { return FFd >= 0; }
    // The temporary file's name, without its folder; empty when there is none.
    QString Name() const;
    int Create(const QString& finalPath);
    int Write(const char* data, size_t size);
    // Starts over, for a retry.
    int Truncate();
    // Closes the file and puts it in place of finalPath (replacing an earlier file).
    int Commit(const QString& finalPath);
    void Discard();

private:
    int FFd = -1;
    QString FTemp;
};

// Why a target that is there cannot be replaced: a folder (or anything but a plain file) in its
// place (EISDIR, EEXIST), or a file marked read-only (EACCES), which Windows refuses to replace
// and which the member means to keep. 0: none.
int TargetRefusal(const QString& path);
