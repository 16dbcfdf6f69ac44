/*
 * Parses INI-like bytes into sections of raw lines, kept in file order, with an index from each
 * case-folded name to the section's first occurrence. The constructor does all the parsing; Load
 * reads a file and assigns a freshly parsed object; the lookups go through Find and then scan that
 * section's lines.
 */
#include "download/SettingsFile.h"

#include "util/AnsiText.h"

#include <QFile>

TSettingsFile::TSettingsFile(const QByteArray& bytes)
{
    qsizetype current = -1; // none before the first header and inside a repeated section
    qsizetype start = 0;
    while (start < bytes.size()) {
        // The last line need not end in a newline; end then falls at the end of the buffer.
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArrayView raw = QByteArrayView(bytes).sliced(start, end - start);
        start = end + 1;
        if (raw.endsWith('\r'))
            raw.chop(1);
        // Blank lines are not kept, so SectionLines never returns one.
        if (raw.isEmpty() || (raw.size() == 1 && raw.front() == '\x1a'))
            continue;
        // Decoded line by line so that a broken double-byte character cannot swallow a line break.
        const QString line = FromAnsi(raw);
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2);
            const QString key = name.toCaseFolded();
            // A repeated header sets current to -1, so its lines are dropped until the next new
            // header: "[A]", "x", "[a]", "y" keeps only x under A.
            if (FIndex.contains(key)) {
                current = -1;
            } else {
                FSections.append(Section{name, {}});
                current = FSections.size() - 1;
                FIndex.insert(key, current);
            }
            continue;
        }
        if (current >= 0)
            FSections[current].lines.append(line);
    }
}

bool TSettingsFile::Load(const QString& path)
{
    // Cleared first, so a failed open leaves no sections.
    FSections.clear();
    FIndex.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *this = TSettingsFile(file.readAll());
    return true;
}

const TSettingsFile::Section* TSettingsFile::Find(const QString& section) const
{
    const auto at = FIndex.constFind(section.toCaseFolded());
    return at == FIndex.constEnd() ? nullptr : &FSections[*at];
}

bool TSettingsFile::SectionExists(const QString& section) const
{
    return Find(section) != nullptr;
}

QString TSettingsFile::ReadString(const QString& section, const QString& key) const
{
    const Section* s = Find(section);
    if (!s)
        return QString();
    for (const QString& line : s->lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // The key is compared with everything before the first "=", untrimmed, so "Name =x" does
        // not match the key "Name".
        if (QStringView(line).left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

QStringList TSettingsFile::SectionLines(const QString& section) const
{
    const Section* s = Find(section);
    return s ? s->lines : QStringList();
}
