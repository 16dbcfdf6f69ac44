#pragma once

#include "settings/NaviSettings.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

class TSettingsFile;

// One offered file of the download list.
struct TVelm
{
    QString FileName; // as offered; also the local file name
    QString KindName; // list caption of its data kind; empty for no kind
    QString SaveDir;  // the kind's folder when the list was built; empty for no kind
    QString Url;      // complete address
};

enum TDateClass {
    dcOther = 0,    // no date, or not one of the three months below
    dcCurrent = 1,  // this month or next month
    dcPrevious = 2, // last month
};

// The date class of a file name whose year and month ("yymm") stand six places before its first
// dot, against today's month.
TDateClass DateClassOf(const QString& FileName, const QDate& today);

struct TClassified
{
    QString KindName;
    QString SaveDir;
    TDateClass DateClass = dcOther;
};
TClassified ClassifyFileName(const QString& FileName, const TNaviSettings& settings, const QDate& today);

// Why a name the service offers cannot be written into a member's folder as it stands, in the
// member's words; empty when it can. One rule on every platform, so a list behaves the same for
// every member: what Windows cannot hold or would silently change is refused on Linux too.
QString RefusedFileNameReason(const QString& FileName);
bool IsPlainFileName(const QString& FileName);

// The longest name a file system takes, in bytes of UTF-8 (never more UTF-16 units than bytes,
// so a name within it fits Windows as well).
constexpr qsizetype MaxFileNameBytes = 255;

// The value of a FILE line split at "/": sub-folder part ("folder/" or empty) and file name.
struct TFileLineValue
{
    QString SubFolder;
    QString FileName;
};
TFileLineValue SplitFileValue(const QString& value);

// What the start page asks for.
struct TListRequest
{
    bool AllLatest = true;                   // radAll down
    std::array<bool, DataKindCount> Kinds{}; // chk_ toggles in catalogue order
};

// Builds the download list from an opened settings file for the member's course, the start
// page's request and the date limit.
class TFileListBuilder
{
public:
    TFileListBuilder(const TSettingsFile& ini, const TNaviSettings& settings, const QDate& today);

    // "a", "b" or "c" and the course's address prefix; false when gCourse names no course.
    bool SelectCourse(int course);
    void ClearFileList();
    void AddSectionFiles(const QString& section);
    QStringList ReadNewFileNames(const QString& section) const;
    // ClearFileList, course, entries of the request, in order.
    void Build(const TListRequest& request);

    QString Announcements() const; // the INFO lines, each followed by CR LF

    QString FCourse;
    QString FBaseUrl;
    QList<TVelm> FFiles;

private:
    TClassified Classify(const QString& FileName) const;

    const TSettingsFile& FIni;
    const TNaviSettings& FSettings;
    QDate FToday;
    // Worked out once per list rather than once per file: the months of the date limit and the
    // kinds' captions.
    QByteArray FThisMonth, FNextMonth, FLastMonth;
    QStringList FCaptions;
};

// What one reading of the settings file gives the page.
struct TBuiltFileList
{
    QString Announcements;
    QString FCourse;
    QString FBaseUrl;
    QList<TVelm> FFiles;
    QStringList Latest; // the course's NEW file names
};

// The settings file's bytes to the list: everything between the fetch and the page. Touches
// nothing but its arguments, so it can run on any thread.
TBuiltFileList BuildFileList(const QByteArray& bytes, const TNaviSettings& settings,
                             const TListRequest& request, const QDate& today);
