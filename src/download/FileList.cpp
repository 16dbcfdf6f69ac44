/*
 * Turns the fetched settings file into the download list and judges the file names it offers.
 * BuildFileList reads the INFO announcements, then lets TFileListBuilder pick the course from
 * gCourse, build the base address from SITE_DATA and collect FILE= lines from either the course's
 * NEW section or each requested kind's section. Each entry is classified by data kind and, for
 * dated kinds, by the year and month in its name, which gDateSeigen uses to drop some months'
 * files. RefusedFileNameReason separately rules on whether a name can be written as a local file.
 */
#include "download/FileList.h"

#include "download/SettingsFile.h"
#include "util/AnsiText.h"
#include "util/uniDivide.h"

namespace {
const QString kSiteData = QStringLiteral("SITE_DATA");
const QString kFilePrefix = QStringLiteral("FILE=");

QByteArray YearMonth(const QDate& date)
{
    // Two-digit year then two-digit month, four Latin-1 bytes, in the form the names carry them.
    return date.toString(QStringLiteral("yyMM")).toLatin1();
}
} // namespace

namespace {
TDateClass dateClassOf(const QString& FileName, const QByteArray& thisMonth, const QByteArray& nextMonth,
                       const QByteArray& lastMonth)
{
    // Positions count Shift_JIS bytes, as the service's names are laid out in them.
    const QByteArray name = ToAnsi(FileName);
    // p is one past the first dot, or 0 with no dot; below 6 there is no room for the date before
    // the dot.
    const qsizetype p = name.indexOf('.') + 1;
    if (p < 6)
        return dcOther;
    // The four bytes start six bytes before the dot, so a dot at index 9 gives p = 10 and bytes 3
    // to 6; a dot at index 5 has only five bytes before it, so they are taken from the start
    // instead of index -1.
    const QByteArrayView yymm = QByteArrayView(name).sliced(p == 6 ? 0 : p - 7, 4);
    if (yymm == thisMonth || yymm == nextMonth)
        return dcCurrent;
    if (yymm == lastMonth)
        return dcPrevious;
    return dcOther;
}
} // namespace

TDateClass DateClassOf(const QString& FileName, const QDate& today)
{
    if (!today.isValid())
        return dcOther;
    return dateClassOf(FileName, YearMonth(today), YearMonth(today.addMonths(1)),
                       YearMonth(today.addMonths(-1)));
}

TClassified ClassifyFileName(const QString& FileName, const TNaviSettings& settings, const QDate& today)
{
    TClassified result;
    const TDataKind* kind = KindOfFile(FileName);
    if (!kind)
        return result;
    // The kind's index is its offset in DataKinds, which the pointer from KindOfFile must point
    // into; it selects the member's folder for that kind.
    const int index = int(kind - DataKinds.data());
    result.KindName = kind->listCaption();
    result.SaveDir = settings.Dir(index);
    result.DateClass = kind->Dated ? DateClassOf(FileName, today) : dcOther;
    return result;
}

namespace {
// Windows opens a device instead of a file for these, with or without an extension.
bool isDeviceName(QStringView name)
{
    // Only the part before the first dot is compared, with trailing spaces dropped, so "con .txt"
    // and "NUL.tar.gz" both count as devices.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    QStringView stem = dot < 0 ? name : name.left(dot);
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    static const QLatin1String plain[] = {QLatin1String("CON"),    QLatin1String("PRN"),
                                          QLatin1String("AUX"),    QLatin1String("NUL"),
                                          QLatin1String("CONIN$"), QLatin1String("CONOUT$")};
    for (const QLatin1String& device : plain)
        if (stem.compare(device, Qt::CaseInsensitive) == 0)
            return true;
    if (stem.size() != 4)
        return false;
    const QStringView port = stem.left(3);
    if (port.compare(QLatin1String("COM"), Qt::CaseInsensitive) != 0 &&
        port.compare(QLatin1String("LPT"), Qt::CaseInsensitive) != 0)
        return false;
    // Windows also reserves the superscript digits one to three.
    const char16_t digit = stem[3].unicode();
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' || digit == u'\u00b3';
}
} // namespace

QString RefusedFileNameReason(const QString& FileName)
{
    if (FileName.isEmpty())
        return QStringLiteral("ファイル名がありません");
    if (FileName == QLatin1String(".") || FileName == QLatin1String(".."))
        return QStringLiteral("フォルダを指す名前です");
    bool reserved = false;
    bool control = false;
    bool brokenText = false;
    // Separators and colons refuse the name at once; the other problems are only noted, so the
    // reason given follows a fixed order (control characters, then reserved signs, then broken
    // surrogates) whatever their places in the name.
    for (qsizetype i = 0; i < FileName.size(); ++i) {
        const QChar ch = FileName[i];
        const char16_t c = ch.unicode();
        if (c == u'/' || c == u'\\')
            return QStringLiteral("フォルダの区切りを含む名前です");
        if (c == u':')
            return QStringLiteral("ドライブやストリームを指す名前です");
        if (c < 0x20 || c == 0x7f)
            control = true;
        else if (c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*')
            reserved = true;
        else if (ch.isHighSurrogate() && i + 1 < FileName.size() && FileName[i + 1].isLowSurrogate())
            ++i;
        else if (ch.isSurrogate())
            brokenText = true;
    }
    if (control)
        return QStringLiteral("制御文字を含む名前です");
    if (reserved)
        return QStringLiteral("ファイル名に使えない文字（< > \" | ? *）を含む名前です");
    if (brokenText)
        return QStringLiteral("文字として読めない部分を含む名前です");
    if (FileName.endsWith(QLatin1Char('.')) || FileName.endsWith(QLatin1Char(' ')))
        return QStringLiteral("末尾がピリオドか空白の名前です");
    if (isDeviceName(FileName))
        return QStringLiteral("Windowsの装置名と同じ名前です");
    // Length is counted in UTF-8 bytes, so 85 three-byte Japanese characters fit and 86 do not.
    if (FileName.toUtf8().size() > MaxFileNameBytes)
        return QStringLiteral("長すぎる名前です");
    return QString();
}

bool IsPlainFileName(const QString& FileName)
{
    return RefusedFileNameReason(FileName).isEmpty();
}

TFileLineValue SplitFileValue(const QString& value)
{
    TFileLineValue result;
    // The value is divided as ANSI bytes and only the first two pieces are used, so "x/y/z" gives
    // folder "x/" and name "y"; a value without a slash stays whole as the file name.
    const TDivide pieces(ToAnsi(value), '/');
    if (pieces.Count() >= 2) {
        const TArrStr items = pieces.Items();
        result.SubFolder = FromAnsi(items[0]) + QLatin1Char('/');
        result.FileName = FromAnsi(items[1]);
    } else {
        result.FileName = value;
    }
    return result;
}

TFileListBuilder::TFileListBuilder(const TSettingsFile& ini, const TNaviSettings& settings,
                                   const QDate& today)
    : FIni(ini), FSettings(settings), FToday(today)
{
    // An invalid today leaves the months empty, and Classify then leaves every date class dcOther.
    if (today.isValid()) {
        FThisMonth = YearMonth(today);
        FNextMonth = YearMonth(today.addMonths(1));
        FLastMonth = YearMonth(today.addMonths(-1));
    }
    for (const TDataKind& kind : DataKinds)
        FCaptions.append(kind.listCaption());
}

TClassified TFileListBuilder::Classify(const QString& FileName) const
{
    TClassified result;
    const TDataKind* kind = KindOfFile(FileName);
    if (!kind)
        return result;
    const int index = int(kind - DataKinds.data());
    result.KindName = FCaptions[index];
    result.SaveDir = FSettings.Dir(index);
    if (kind->Dated && FToday.isValid())
        result.DateClass = dateClassOf(FileName, FThisMonth, FNextMonth, FLastMonth);
    return result;
}

bool TFileListBuilder::SelectCourse(int course)
{
    static const char* const letters[] = {"a", "b", "c"};
    static const char* const keys[] = {"COURSE_A", "COURSE_B", "COURSE_C"};
    // Any course outside 0 to 2 clears both fields, which also makes AddSectionFiles offer
    // nothing.
    if (course < 0 || course > 2) {
        FCourse.clear();
        FBaseUrl.clear();
        return false;
    }
    FCourse = QLatin1String(letters[course]);
    // The base address joins SITE_DATA's URL and TYPE, a slash, the course's COURSE_ key and a
    // final slash; each entry appends its sub-folder and name to it.
    FBaseUrl = QStringLiteral("http://") + FIni.ReadString(kSiteData, QStringLiteral("URL")) +
               FIni.ReadString(kSiteData, QStringLiteral("TYPE")) + QLatin1Char('/') +
               FIni.ReadString(kSiteData, QLatin1String(keys[course])) + QLatin1Char('/');
    return true;
}

void TFileListBuilder::ClearFileList()
{
    FFiles.clear();
    FBaseUrl.clear();
}

void TFileListBuilder::AddSectionFiles(const QString& section)
{
    // Without a course nothing is offered; an empty letter would otherwise be found in every TYPE.
    if (FCourse.isEmpty() || !FIni.SectionExists(section))
        return;
    // The section's TYPE must contain the course letter, ignoring case on the TYPE side, so a TYPE
    // of "AB" serves courses a and b.
    if (!FIni.ReadString(section, QStringLiteral("TYPE")).toLower().contains(FCourse))
        return;
    const QStringList lines = FIni.SectionLines(section);
    FFiles.reserve(FFiles.size() + lines.size());
    for (const QString& line : lines) {
        if (!line.startsWith(kFilePrefix, Qt::CaseSensitive))
            continue;
        const TFileLineValue value = SplitFileValue(line.mid(kFilePrefix.size()));
        TClassified classified = Classify(value.FileName);
        // gDateSeigen 1 drops last month's files and 2 drops this and next month's; any other
        // value keeps them all.
        if ((FSettings.gDateSeigen == 1 && classified.DateClass == dcPrevious) ||
            (FSettings.gDateSeigen == 2 && classified.DateClass == dcCurrent))
            continue;
        TVelm entry;
        entry.FileName = value.FileName;
        entry.KindName = std::move(classified.KindName);
        entry.SaveDir = std::move(classified.SaveDir);
        entry.Url = FBaseUrl + value.SubFolder + value.FileName;
        FFiles.append(std::move(entry));
    }
}

QStringList TFileListBuilder::ReadNewFileNames(const QString& section) const
{
    QStringList names;
    // Unlike AddSectionFiles, this applies no course check or date limit and keeps only the names.
    for (const QString& line : FIni.SectionLines(section))
        if (line.startsWith(kFilePrefix, Qt::CaseSensitive))
            names.append(SplitFileValue(line.mid(kFilePrefix.size())).FileName);
    return names;
}

void TFileListBuilder::Build(const TListRequest& request)
{
    ClearFileList();
    if (!SelectCourse(FSettings.gCourse))
        return;
    if (request.AllLatest) {
        // AllLatest takes only the course's NEW_ section, for example NEW_B for course b, and
        // ignores Kinds.
        AddSectionFiles(QStringLiteral("NEW_") + FCourse.toUpper());
        return;
    }
    for (int k = 0; k < DataKindCount; ++k)
        if (request.Kinds[size_t(k)])
            AddSectionFiles(QLatin1String(DataKinds[size_t(k)].Section));
}

QString TFileListBuilder::Announcements() const
{
    QString text;
    for (const QString& line : FIni.SectionLines(QStringLiteral("INFO")))
        text += line + QStringLiteral("\r\n");
    return text;
}

TBuiltFileList BuildFileList(const QByteArray& bytes, const TNaviSettings& settings,
                             const TListRequest& request, const QDate& today)
{
    const TSettingsFile ini(bytes);
    TFileListBuilder builder(ini, settings, today);
    TBuiltFileList list;
    list.Announcements = builder.Announcements();
    builder.Build(request);
    list.FCourse = builder.FCourse;
    list.FBaseUrl = builder.FBaseUrl;
    list.FFiles = std::move(builder.FFiles);
    // Latest is read even when the request asked for kinds, and is left empty when no course was
    // selected.
    if (!list.FCourse.isEmpty())
        list.Latest = builder.ReadNewFileNames(QStringLiteral("NEW_") + list.FCourse.toUpper());
    return list;
}
