/*
 * Keeps, for each target path, the server's validators and the saved size and time of a downloaded
 * file, in a hash whose entries also carry a running number. Load fills the hash from a JSON-lines
 * file and Save writes it back oldest first through a save that replaces the file only whole.
 * Remember adds an entry from a finished transfer and trims the oldest once the hash grows past
 * its bound. FNext numbers every entry, so a save followed by a load keeps their relative age,
 * which trimming ranks by.
 */
#include "download/KnownFiles.h"

#include "download/WireRules.h"
#include "util/Paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <vector>

QString TKnownFiles::PathIn(const QString& workDir)
{
    return AddPathDelimiter(workDir) + QStringLiteral("known-files.jsonl");
}

bool TKnownFiles::Load(const QString& path)
{
    // Cleared before the open, so a failed load leaves nothing known and numbering starts again at
    // zero.
    FFiles.clear();
    FNext = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One line per file: [target, ETag, Last-Modified, size, mtime]. A line that is no such
    // array (a torn end, garbage) is passed over.
    while (!file.atEnd() && FFiles.size() < MaxFiles) {
        const QByteArray line = file.readLine(64 * 1024);
        const QJsonArray a = QJsonDocument::fromJson(line).array();
        if (a.size() != 5 || !a[0].isString() || a[0].toString().isEmpty())
            continue;
        TEntry entry;
        entry.File.ETag = a[1].toString().toLatin1();
        entry.File.LastModified = a[2].toString().toLatin1();
        entry.File.Size = qint64(a[3].toDouble(-1));
        entry.File.MTimeMs = qint64(a[4].toDouble(-1));
        // Order follows line order; a later line for the same target replaces the earlier entry
        // and takes the later position.
        entry.Order = FNext++;
        FFiles.insert(a[0].toString(), entry);
    }
    return true;
}

bool TKnownFiles::Save(const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Oldest first, so that a load keeps their order.
    std::vector<std::pair<qint64, QString>> order;
    order.reserve(size_t(FFiles.size()));
    for (auto it = FFiles.cbegin(); it != FFiles.cend(); ++it)
        order.emplace_back(it->Order, it.key());
    std::sort(order.begin(), order.end());
    for (const auto& [_, target] : order) {
        const TKnownFile& f = FFiles.value(target).File;
        const QJsonArray a{target, QString::fromLatin1(f.ETag), QString::fromLatin1(f.LastModified),
                           double(f.Size), double(f.MTimeMs)};
        file.write(QJsonDocument(a).toJson(QJsonDocument::Compact) + '\n');
    }
    // commit puts the new file over path only when every write succeeded; otherwise the old file
    // stays and false is returned.
    return file.commit();
}

std::optional<TKnownFile> TKnownFiles::Find(const QString& target) const
{
    const auto it = FFiles.constFind(target);
    if (it == FFiles.constEnd())
        return std::nullopt;
    return it->File;
}

void TKnownFiles::Remember(const QString& target, const TTransferResult& saved)
{
    // Only a transfer that succeeded, was not skipped and has a known saved time is recorded.
    if (target.isEmpty() || !saved.Ok() || saved.Skipped || saved.SavedMTimeMs < 0)
        return;
    TEntry entry;
    entry.File.ETag = HeaderField(saved.HeaderText, "etag");
    entry.File.LastModified = HeaderField(saved.HeaderText, "last-modified");
    entry.File.Size = saved.Bytes;
    entry.File.MTimeMs = saved.SavedMTimeMs;
    entry.Order = FNext++;
    FFiles.insert(target, entry);
    // Past the bound by a tenth, the oldest go at once, down to the bound.
    if (FFiles.size() <= MaxFiles + MaxFiles / 10)
        return;
    // Orders are distinct, so exactly drop entries go. With MaxFiles 200000 the 220001st entry
    // triggers this: drop is 20001, orders[20001] is the smallest Order kept, and the 20001
    // entries below it are removed, leaving 200000.
    std::vector<qint64> orders;
    orders.reserve(size_t(FFiles.size()));
    for (const TEntry& e : std::as_const(FFiles))
        orders.push_back(e.Order);
    const size_t drop = orders.size() - size_t(MaxFiles);
    std::nth_element(orders.begin(), orders.begin() + qsizetype(drop), orders.end());
    const qint64 keepFrom = orders[drop];
    FFiles.removeIf([keepFrom](const auto& it) { return it.value().Order < keepFrom; });
}
