/*
 * Keeps the run record as one compact JSON object per line. RunEntryLine and ParseRunEntryLine
 * convert an entry to a line and back. parseContent splits the bytes into entry lines and sorts
 * out what follows the last line break, and readFile sorts out the file itself. AppendRunEntry
 * takes a lock file, reads and checks the whole file, and sets aside a file that is no record. It
 * then appends one line, or rewrites the kept lines through QSaveFile when the bound is passed or
 * a torn tail must go. ReadRunHistory reads the same way, without the lock, and never writes.
 */
#include "session/RunHistory.h"

#include "settings/SettingsStore.h"
#include "util/Paths.h"
#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

#include <algorithm>
#include <climits>

namespace {

// A second program writing at the same moment (the window's run and the timer's) waits this long.
constexpr int kLockWaitMs = 2000;
// Larger than anything the program writes by far: not read, and set aside at the next entry.
constexpr qint64 kLargestReadable = 32 * 1024 * 1024;

// Read and write for the owner only. A new file gets these at creation; an existing one is
// narrowed to them on every append and rewrite.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Pairs the name stored in the file with an enum value. In each table the first pair is the
// fallback in both directions.
struct TNamed
{
    const char* Name;
    int Value;
};

constexpr TNamed kStarts[] = {
    {"window", int(TRunStart::Window)},
    {"window-auto", int(TRunStart::WindowAuto)},
    {"unattended", int(TRunStart::Unattended)},
};
constexpr TNamed kStops[] = {
    {"none", int(TRunStop::None)},          {"aborted", int(TRunStop::Aborted)},
    {"disk-full", int(TRunStop::DiskFull)}, {"unreachable", int(TRunStop::Unreachable)},
    {"no-folder", int(TRunStop::NoFolder)},
};

// A value missing from the table is written as the first name; for kStops that is "none".
template <size_t N> QString nameOf(const TNamed (&names)[N], int value)
{
    for (const TNamed& named : names)
        if (named.Value == value)
            return QString::fromLatin1(named.Name);
    return QString::fromLatin1(names[0].Name);
}

// A name missing from the table, or an absent field (empty string), reads as the first value, so
// the line still parses: Window for starts, None for stops.
template <size_t N> int valueOf(const TNamed (&names)[N], const QString& name)
{
    for (const TNamed& named : names)
        if (name == QLatin1String(named.Name))
            return named.Value;
    return names[0].Value;
}

// A missing or non-integer field gives lowest through toInteger's default, and the result is
// clamped to [lowest, INT_MAX]. For example, provider -5 with lowest -1 gives -1, and 5000000000
// gives INT_MAX.
int count(const QJsonObject& object, const char* key, int lowest = 0)
{
    return int(std::clamp<qint64>(object.value(QLatin1String(key)).toInteger(lowest), lowest, INT_MAX));
}

// What a file holds, line by line.
struct TParsedFile
{
    QList<QByteArray> Lines; // the lines that are entries, in order
    bool Garbage = false;    // the first line is no entry: not a record of runs
    bool TornTail = false;   // something after the last line break that is no entry
    bool BareTail = false;   // after the last line break, an entry without its line break
};

TParsedFile parseContent(const QByteArray& content, QList<TRunEntry>* entries)
{
    TParsedFile parsed;
    // lastIndexOf gives -1 when there is no line break, so completeEnd is 0 and the whole content
    // is handled as the tail.
    const qsizetype completeEnd = content.lastIndexOf('\n') + 1;
    bool first = true;
    // Keeps the raw line along with the parsed entry, so a rewrite can copy lines byte for byte
    // without re-encoding them.
    const auto take = [&](const QByteArray& line) {
        TRunEntry entry;
        if (!ParseRunEntryLine(line, entry))
            return false;
        parsed.Lines.append(line);
        if (entries)
            entries->append(entry);
        return true;
    };
    for (qsizetype at = 0; at < completeEnd;) {
        const qsizetype end = content.indexOf('\n', at);
        // A line that fails to parse (an empty line included) after the first is passed over; the
        // loop goes on with the next.
        const bool isEntry = take(content.mid(at, end - at));
        // Only the first line decides whether this is a record at all; when it is no entry, any
        // lines already taken are discarded.
        if (!isEntry && first) {
            parsed.Garbage = true;
            parsed.Lines.clear();
            if (entries)
                entries->clear();
            return parsed;
        }
        first = false;
        at = end + 1;
    }
    const QByteArray tail = content.mid(completeEnd);
    if (tail.isEmpty())
        return parsed;
    // first is still true here when there was no complete line. For example, "abc" with no break
    // is Garbage, while a cut-off entry beginning with "{" is TornTail.
    if (take(tail))
        parsed.BareTail = true;
    // An append cut off (or a file system that zero-fills a block it had no time to write): the
    // start of an entry, or zero bytes.
    else if (first && !tail.startsWith('{') && !tail.startsWith('\0'))
        parsed.Garbage = true;
    else
        parsed.TornTail = true;
    return parsed;
}

enum class TFileState { Missing, Read, Garbage, Failed };

// A dangling symlink counts as present (exists is false, isSymLink is true) and then fails isFile.
// Like a directory or a file over kLargestReadable, it is reported as Garbage, which the append
// sets aside.
TFileState readFile(const QString& path, QByteArray& content, QString& detail)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return TFileState::Missing;
    if (!info.isFile() || info.size() > kLargestReadable)
        return TFileState::Garbage;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        detail = file.errorString();
        return TFileState::Failed;
    }
    content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        detail = file.errorString();
        return TFileState::Failed;
    }
    return TFileState::Read;
}

// An invalid time becomes now, so the line parses back, since parsing rejects a line without a
// valid time. For example, 250 names with MoreFiles 0 become 200 names with MoreFiles 50. Each
// name is cut to 255 UTF-16 units.
TRunEntry bounded(const TRunEntry& entry)
{
    TRunEntry kept = entry;
    if (!kept.Time.isValid())
        kept.Time = QDateTime::currentDateTimeUtc();
    if (kept.Files.size() > kMaxEntryFiles) {
        kept.MoreFiles += int(kept.Files.size() - kMaxEntryFiles);
        kept.Files = kept.Files.mid(0, kMaxEntryFiles);
    }
    for (QString& name : kept.Files)
        name.truncate(kMaxEntryFileName);
    return kept;
}

bool appendLine(const QString& path, const QByteArray& bytes, QString& detail)
{
    QFile file(path);
    // Unbuffered: the line goes to the system in one write, at the end of the file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, kOwnerOnly)) {
        detail = file.errorString();
        return false;
    }
    if (file.permissions() != kOwnerOnly)
        file.setPermissions(kOwnerOnly);
    // A short write counts as failure. Bytes already written stay, and the next read sees them as
    // a torn or bare tail.
    if (file.write(bytes) != bytes.size()) {
        detail = file.errorString();
        return false;
    }
    return true;
}

bool rewrite(const QString& path, const QList<QByteArray>& lines, QString& detail)
{
    // The copy takes the file's permissions: make them the owner's only before.
    QFile::setPermissions(path, kOwnerOnly);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        detail = file.errorString();
        return false;
    }
    // Individual write results are not checked: QSaveFile's commit fails after any write error and
    // then leaves the old file in place.
    for (const QByteArray& line : lines)
        file.write(line + '\n');
    if (!file.commit()) {
        detail = file.errorString();
        return false;
    }
    // Set again on the renamed file, which commit has just put in place of the old one.
    QFile::setPermissions(path, kOwnerOnly);
    return true;
}

} // namespace

QString RunHistoryPath()
{
    if constexpr (kWindowsBuild)
        return GetStateFolder() + QStringLiteral("/Velmira 2/history.jsonl");
    return GetStateFolder() + QStringLiteral("/velmira2/history.jsonl");
}

QByteArray RunEntryLine(const TRunEntry& entry)
{
    // Compact JSON escapes any line break inside a string, so an entry always occupies exactly one
    // line of the file.
    const TRunCounts& c = entry.Counts;
    QJsonObject object{
        {QStringLiteral("time"), entry.Time.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("start"), nameOf(kStarts, int(entry.Start))},
        {QStringLiteral("provider"), entry.Provider},
        {QStringLiteral("course"), entry.Course},
        {QStringLiteral("ticked"), c.Ticked},
        {QStringLiteral("done"), c.Done},
        {QStringLiteral("skipped"), c.Skipped},
        {QStringLiteral("failed"), c.Failed},
        {QStringLiteral("aborted"), c.Aborted},
        {QStringLiteral("unmarked"), c.Unmarked},
        {QStringLiteral("stopped"), c.Stopped},
        {QStringLiteral("stop"), nameOf(kStops, int(c.Stop))},
        {QStringLiteral("bytes"), c.Bytes},
        {QStringLiteral("elapsedMs"), c.ElapsedMs},
        {QStringLiteral("files"), QJsonArray::fromStringList(entry.Files)},
    };
    // Written only when positive; parsing reads a missing moreFiles as 0.
    if (entry.MoreFiles > 0)
        object.insert(QStringLiteral("moreFiles"), entry.MoreFiles);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool ParseRunEntryLine(const QByteArray& line, TRunEntry& entry)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // Any valid JSON that is not an object, such as an array or a number, is no entry.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    const QDateTime time = QDateTime::fromString(object.value(QLatin1String("time")).toString(), Qt::ISODate);
    if (!time.isValid())
        return false;
    // entry is replaced only after the time has checked out, so a false return leaves the caller's
    // entry untouched.
    entry = TRunEntry();
    entry.Time = time.toUTC();
    entry.Start = TRunStart(valueOf(kStarts, object.value(QLatin1String("start")).toString()));
    entry.Provider = count(object, "provider", -1);
    entry.Course = count(object, "course", -1);
    TRunCounts& c = entry.Counts;
    c.Ticked = count(object, "ticked");
    c.Done = count(object, "done");
    c.Skipped = count(object, "skipped");
    c.Failed = count(object, "failed");
    c.Aborted = count(object, "aborted");
    c.Unmarked = count(object, "unmarked");
    c.Stopped = object.value(QLatin1String("stopped")).toBool();
    c.Stop = TRunStop(valueOf(kStops, object.value(QLatin1String("stop")).toString()));
    // Only the single Stop is stored, so Stops is rebuilt holding just that one.
    if (c.Stop != TRunStop::None)
        c.Stops = {c.Stop};
    c.Bytes = std::max<qint64>(0, object.value(QLatin1String("bytes")).toInteger());
    c.ElapsedMs = std::max<qint64>(0, object.value(QLatin1String("elapsedMs")).toInteger());
    const QJsonArray files = object.value(QLatin1String("files")).toArray();
    // Items that are not strings are skipped, and names past kMaxEntryFiles are not kept.
    for (const QJsonValue& file : files)
        if (file.isString() && entry.Files.size() < kMaxEntryFiles)
            entry.Files.append(file.toString().left(kMaxEntryFileName));
    // Items not kept are added to MoreFiles. For example, 210 string names with moreFiles 5 give
    // 200 names and MoreFiles 15.
    entry.MoreFiles = count(object, "moreFiles") + int(files.size() - entry.Files.size());
    return true;
}

THistoryOutcome AppendRunEntry(const QString& path, const TRunEntry& entry, const THistoryLimits& limits)
{
    THistoryOutcome outcome;
    const auto failed = [&outcome](const QString& detail) {
        outcome.Status = THistoryStatus::Failed;
        outcome.Detail = detail;
        return outcome;
    };
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder))
            return failed(QStringLiteral("cannot make the folder ") + QDir::toNativeSeparators(folder));
        // Only a folder made here gets owner-only access; an existing folder is left as it is.
        QFile::setPermissions(folder, kOwnerOnly | QFileDevice::ExeOwner);
    }
    // Held from the read through the write so that two writers cannot interleave; QLockFile
    // releases it on every return path.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs))
        return failed(QStringLiteral("another program holds ") + QDir::toNativeSeparators(lock.fileName()));

    QByteArray content;
    QString detail;
    const TFileState state = readFile(path, content, detail);
    if (state == TFileState::Failed)
        return failed(detail);
    // Entries are not needed here, only the raw lines and the tail flags. Missing content is empty
    // and parses as nothing.
    TParsedFile parsed = parseContent(content, nullptr);
    if (state == TFileState::Garbage || parsed.Garbage) {
        // Moves the file under a dated name. An empty returned path means the move failed, and the
        // append stops rather than write after unreadable content.
        outcome.SetAside = SetStoreAside(path, QDateTime::currentDateTime());
        if (outcome.SetAside.isEmpty())
            return failed(QStringLiteral("cannot move aside ") + QDir::toNativeSeparators(path));
        parsed = TParsedFile();
    }

    const QByteArray line = RunEntryLine(bounded(entry));
    // The size after adding, each line counting its break. For example, kept lines of 100 and 150
    // bytes plus a new line of 80 give 333.
    qint64 total = line.size() + 1;
    for (const QByteArray& kept : std::as_const(parsed.Lines))
        total += kept.size() + 1;
    outcome.TornLine = parsed.TornTail;
    if (total <= limits.MaxBytes && !parsed.TornTail) {
        // Within the bound: one write at the end (after the line break an entry may lack).
        const QByteArray bytes = (parsed.BareTail ? QByteArray("\n") : QByteArray()) + line + '\n';
        if (!appendLine(path, bytes, detail))
            return failed(detail);
        return outcome;
    }
    // Past the bound, or a cut-off line to drop: the entries to keep, written anew.
    QList<QByteArray> lines = parsed.Lines;
    lines.append(line);
    // A torn tail alone rewrites every kept line and drops none. Past MaxBytes, the oldest lines
    // go until KeepBytes is reached, but the new line always stays even if it alone is larger.
    if (total > limits.MaxBytes) {
        while (lines.size() > 1 && total > limits.KeepBytes) {
            total -= lines.first().size() + 1;
            lines.removeFirst();
            ++outcome.DroppedEntries;
        }
    }
    // Only parsed.Lines are written, so a torn tail disappears here.
    if (!rewrite(path, lines, detail))
        return failed(detail);
    return outcome;
}

TRunHistory ReadRunHistory(const QString& path, int maxEntries)
{
    TRunHistory history;
    QByteArray content;
    // Detail is filled only on Failed, with the system's reason.
    switch (readFile(path, content, history.Outcome.Detail)) {
    case TFileState::Missing:
        history.Outcome.Status = THistoryStatus::Missing;
        return history;
    case TFileState::Garbage:
        history.Outcome.Status = THistoryStatus::Unreadable;
        return history;
    case TFileState::Failed:
        history.Outcome.Status = THistoryStatus::Failed;
        return history;
    case TFileState::Read:
        break;
    }
    const TParsedFile parsed = parseContent(content, &history.Entries);
    if (parsed.Garbage) {
        history.Outcome.Status = THistoryStatus::Unreadable;
        return history;
    }
    history.Outcome.TornLine = parsed.TornTail;
    // A negative maxEntries keeps nothing. For example, 10 entries with maxEntries 3 keep the last
    // 3.
    const qsizetype keep = std::max(0, maxEntries);
    if (history.Entries.size() > keep)
        history.Entries = history.Entries.mid(history.Entries.size() - keep);
    return history;
}
