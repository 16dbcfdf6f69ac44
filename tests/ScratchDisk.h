#pragma once

// A small folder of its own file system, for the failures a real disk gives: a tmpfs of a given
// size (full after that many bytes), or one mounted read-only. Mounting needs root; where it is
// not allowed, IsMounted() is false and the test says why it cannot run.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

class TScratchDisk
{
public:
    explicit TScratchDisk(qint64 bytes, bool readOnly = false)
    {
        const QString options =
            QStringLiteral("size=%1").arg(bytes) + (readOnly ? QStringLiteral(",ro") : QString());
        FMounted = QProcess::execute(QStringLiteral("mount"),
                                     {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                      options, QStringLiteral("tmpfs"), FDir.path()}) == 0;
    }
    ~TScratchDisk()
    {
        if (FMounted)
            QProcess::execute(QStringLiteral("umount"), {FDir.path()});
    }
    TScratchDisk(const TScratchDisk&) = delete;
    TScratchDisk& operator=(const TScratchDisk&) = delete;

    bool IsMounted() const { return FMounted; }
    QString Path() const { return FDir.path(); }
    QString FilePath(const QString& name) const { return FDir.filePath(name); }

private:
    QTemporaryDir FDir;
    bool FMounted = false;
};
