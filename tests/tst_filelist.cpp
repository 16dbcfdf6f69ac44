/*
 * Tests the settings-file reader and the download-list builder on byte arrays built in memory, so
 * no server or real data folder is needed. The helpers in the anonymous namespace turn UTF-8
 * literals into line lists and encode them through ToAnsi with CR LF breaks. They also build
 * TNaviSettings with a fixed "/data/<code>" folder per kind and TListRequest values in select
 * mode. Each *_data function adds rows that its matching slot reads with QFETCH. Builder tests
 * construct TFileListBuilder from a settings file, settings and a fixed today, call Build or a
 * single step such as SelectCourse, and then inspect FFiles, FCourse and FBaseUrl directly.
 */
#include "TestMain.h"
#include "download/FileList.h"
#include "download/SettingsFile.h"
#include "util/AnsiText.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// Reads the literal as UTF-8, so the Japanese literals below must reach the program as UTF-8 bytes
// for expected and built texts to match.
QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Keeps the literals in the order written, so the expected lists also check the order of results.
QStringList Lines(std::initializer_list<const char*> utf8)
{
    QStringList lines;
    for (const char* line : utf8)
        lines.append(U(line));
    return lines;
}

// A settings file as the server sends it: Shift_JIS, CR LF after every line.
QByteArray Ini(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += ToAnsi(line) + "\r\n";
    return bytes;
}

// Lets rows write a settings file as literals directly, with no Lines call.
QByteArray Ini(std::initializer_list<const char*> utf8)
{
    return Ini(Lines(utf8));
}

const QStringList kSiteData = Lines({
    "[SITE_DATA]",
    "URL=data.example.test/",
    "TYPE=rv3",
    "COURSE_A=ca",
    "COURSE_B=cb",
    "COURSE_C=cc",
});
const QString kBaseB = QStringLiteral("http://data.example.test/rv3/cb/");

// Fixed today, so date classes never depend on the clock: against December 2009, names dated 0912
// or 1001 are current, 0911 is previous, and 0910 or 0812 is other.
const QDate kDecember2009(2009, 12, 15);

// dateSeigen defaults to 0, which the dateLimit rows show keeps every dated file. Course -1 is
// used below for no course chosen.
TNaviSettings Settings(int course, int dateSeigen = 0)
{
    TNaviSettings settings;
    settings.gCourse = course;
    settings.gDateSeigen = dateSeigen;
    // Gives every kind its own folder "/data/" + code, so classify can expect "/data/hb" for hb
    // and tell kinds apart by folder.
    for (int k = 0; k < DataKindCount; ++k)
        settings.Dir(k) = QStringLiteral("/data/") + DataKinds[size_t(k)].code();
    return settings;
}

// Turns off AllLatest, so Build lists only the kinds marked here. Each code has to be one that
// DataKindIndex knows.
TListRequest Select(std::initializer_list<const char*> codes)
{
    TListRequest request;
    request.AllLatest = false;
    for (const char* code : codes)
        request.Kinds[size_t(DataKindIndex(QLatin1String(code)))] = true;
    return request;
}

// Copies FileName in list order, so comparing against Lines also checks the order and any repeats.
QStringList Names(const QList<TVelm>& files)
{
    QStringList names;
    for (const TVelm& file : files)
        names.append(file.FileName);
    return names;
}
} // namespace

// Needed so TDateClass can be a QTest column type and pass through QFETCH in dateClass and
// classify.
Q_DECLARE_METATYPE(TDateClass)

class TestFileList : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs each slot that has a _data partner once per row of that partner, with the row's
    // name in the report. Slots without a partner run once.
    void sectionLines_data();
    void sectionLines();
    void readString_data();
    void readString();
    void load();

    void splitFileValue_data();
    void splitFileValue();
    void fileLines_data();
    void fileLines();
    void selectCourse_data();
    void selectCourse();
    void typeOffersSection_data();
    void typeOffersSection();

    void dateClass_data();
    void dateClass();
    void dateLimit_data();
    void dateLimit();
    void classify_data();
    void classify();
    void entriesCarryKindAndFolder();

    void selectModeOrderAndRepeats();
    void noCourseNoEntries();
    void readNewFileNames();
    void announcements_data();
    void announcements();

    void isPlainFileName_data();
    void isPlainFileName();
};

// The rows expect these reading rules: split on LF, drop one CR from each line's end, skip empty
// lines and lines that are only Ctrl-Z, match header names without regard to case (full-width
// letters included), and let the first occurrence of a name win.
void TestFileList::sectionLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("section");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("CR LF") << QByteArray("[S]\r\na\r\nb\r\n") << U("S") << true << Lines({"a", "b"});
    QTest::newRow("bare LF and no final break")
        << QByteArray("[S]\na\r\nb") << U("S") << true << Lines({"a", "b"});
    // "a\r\r\n" splits at LF into "a\r\r". Only one CR is removed, so "a\r" is left.
    QTest::newRow("only one CR stripped")
        << QByteArray("[S]\r\na\r\r\n") << U("S") << true << QStringList{U("a\r")};
    QTest::newRow("Ctrl-Z line and empty lines skipped")
        << QByteArray("[S]\r\n\r\na\r\n\x1a\r\n\r\nb\r\n\x1a") << U("S") << true << Lines({"a", "b"});
    // The expected line goes through FromAnsi, because the Ctrl-Z byte stays in the text and is
    // decoded with the rest of the line.
    QTest::newRow("Ctrl-Z inside a line kept")
        << QByteArray("[S]\r\na\x1a\r\n") << U("S") << true << QStringList{FromAnsi("a\x1a")};
    QTest::newRow("lines before the first header ignored")
        << QByteArray("x=1\r\n[S]\r\na\r\n") << U("S") << true << Lines({"a"});
    QTest::newRow("lookup ignores case")
        << QByteArray("[Info]\r\na\r\n") << U("INFO") << true << Lines({"a"});
    QTest::newRow("first occurrence wins")
        << QByteArray("[S]\r\na\r\n[T]\r\nt\r\n[s]\r\nb\r\n[S]\r\nc\r\n") << U("S") << true << Lines({"a"});
    QTest::newRow("section after a repeated one")
        << QByteArray("[S]\r\na\r\n[S]\r\nb\r\n[T]\r\nt\r\n") << U("T") << true << Lines({"t"});
    // "[T] " does not end with ']', so it is no header. It stays a body line of S, trailing space
    // included.
    QTest::newRow("header with trailing space is a line")
        << QByteArray("[S]\r\na\r\n[T] \r\nb\r\n") << U("S") << true << Lines({"a", "[T] ", "b"});
    QTest::newRow("no section for the untrimmed header")
        << QByteArray("[S]\r\n[T] \r\nb\r\n") << U("T") << false << QStringList();
    // The text between the brackets is used untrimmed, so the section is found only under the name
    // " S".
    QTest::newRow("name unchanged between brackets")
        << QByteArray("[ S]\r\na\r\n") << U(" S") << true << Lines({"a"});
    QTest::newRow("lines unchanged") << QByteArray("[S]\r\n  lead\r\n;comment\r\n\"q\" = v \r\n") << U("S")
                                     << true << Lines({"  lead", ";comment", "\"q\" = v "});
    QTest::newRow("Shift_JIS decoded") << Ini({"[INFO]", "<b>お知らせ</b>", "厩舎ソフト"}) << U("INFO")
                                       << true << Lines({"<b>お知らせ</b>", "厩舎ソフト"});
    // A lone lead byte just before CR LF must not swallow the line break: "ok" still arrives as
    // its own line. The first expected line is whatever FromAnsi makes of the byte.
    QTest::newRow("broken lead byte keeps the next line")
        << QByteArray("[S]\r\n\x81\r\nok\r\n") << U("S") << true << QStringList{FromAnsi("\x81"), U("ok")};
    QTest::newRow("empty section exists")
        << QByteArray("[S]\r\n[T]\r\nt\r\n") << U("S") << true << QStringList();
    // Full-width letters in two headers that differ only in case count as one name, so only the
    // first ("a") is read.
    QTest::newRow("full-width names ignore case")
        << Ini({"[ＮＥＷ_Ｂ]", "a", "[ｎｅｗ_ｂ]", "b"}) << U("ｎｅｗ_ｂ") << true << Lines({"a"});
    QByteArray many;
    for (int i = 0; i < 5000; ++i)
        many += "[SECTION_" + QByteArray::number(i) + "]\r\nline " + QByteArray::number(i) + "\r\n";
    many += "[section_17]\r\nlater\r\n";
    QTest::newRow("many sections, the last") << many << U("section_4999") << true << Lines({"line 4999"});
    QTest::newRow("many sections, a repeat") << many << U("Section_17") << true << Lines({"line 17"});
    QTest::newRow("many sections, none") << many << U("SECTION_5000") << false << QStringList();
    QTest::newRow("missing section") << QByteArray("[S]\r\na\r\n") << U("X") << false << QStringList();
    QTest::newRow("empty file") << QByteArray() << U("S") << false << QStringList();
}

void TestFileList::sectionLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, section);
    QFETCH(bool, exists);
    QFETCH(QStringList, lines);
    // SectionExists and SectionLines are both checked, so an existing empty section (empty list,
    // true) is told apart from a missing one (empty list, false).
    const TSettingsFile ini(bytes);
    QCOMPARE(ini.SectionExists(section), exists);
    QCOMPARE(ini.SectionLines(section), lines);
}

// The rows expect the key to be the whole text before the first '=', untrimmed but compared
// without case. The value is everything after that '='. The first matching line wins, so "URL"
// reads the "url=" line and never "URL=second".
void TestFileList::readString_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    const QByteArray site = Ini({"[SITE_DATA]", "URL = x", "url=data.example.test/", "URL=second", "TYPE=a=b",
                                 "COURSE_A=", "COURSE_B", "名前=値"});
    QTest::newRow("spaces belong to the key")
        << site << U("SITE_DATA") << U("URL") << U("data.example.test/");
    // "URL = x" has the key "URL " and the value " x", so only a lookup with the trailing space
    // finds it.
    QTest::newRow("key with its space") << site << U("SITE_DATA") << U("URL ") << U(" x");
    QTest::newRow("key and section ignore case")
        << site << U("site_data") << U("Url") << U("data.example.test/");
    QTest::newRow("value after the first =") << site << U("SITE_DATA") << U("TYPE") << U("a=b");
    // QString compares null and empty as equal, so these rows cannot tell an empty value from a
    // missing one. Both are expected to read as empty.
    QTest::newRow("empty value") << site << U("SITE_DATA") << U("COURSE_A") << QString();
    QTest::newRow("line without =") << site << U("SITE_DATA") << U("COURSE_B") << QString();
    QTest::newRow("Shift_JIS key and value") << site << U("SITE_DATA") << U("名前") << U("値");
    QTest::newRow("missing key") << site << U("SITE_DATA") << U("COURSE_C") << QString();
    QTest::newRow("missing section") << site << U("NEW_A") << U("URL") << QString();
    // Only the first [S] is read, so a key in the repeated section is never found.
    QTest::newRow("not from a repeated section")
        << Ini({"[S]", "a=1", "[S]", "b=2"}) << U("S") << U("b") << QString();
    QTest::newRow("not from lines before a header") << Ini({"k=0", "[S]"}) << U("S") << U("k") << QString();
}

void TestFileList::readString()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QString read = TSettingsFile(bytes).ReadString(section, key);
    QCOMPARE(read, value);
}

void TestFileList::load()
{
    // The directory and the file in it are removed when dir goes out of scope at the end of the
    // test.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settei.tmp"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Ini({"[INFO]", "お知らせ", "[SITE_DATA]", "URL=h/"}));
    // Closing flushes the bytes to disk before Load reads the file by path.
    file.close();

    TSettingsFile ini;
    QVERIFY(ini.Load(path));
    QCOMPARE(ini.SectionLines(QStringLiteral("INFO")), Lines({"お知らせ"}));
    QCOMPARE(ini.ReadString(QStringLiteral("SITE_DATA"), QStringLiteral("URL")), U("h/"));

    // A failed load leaves nothing of the earlier file.
    QVERIFY(!ini.Load(dir.filePath(QStringLiteral("missing.tmp"))));
    QVERIFY(!ini.SectionExists(QStringLiteral("INFO")));
    QCOMPARE(ini.ReadString(QStringLiteral("SITE_DATA"), QStringLiteral("URL")), QString());
}

// The rows expect a split at the first '/'. The folder keeps its slash, and the name runs only to
// the next '/': "a/b/c" gives "a/" and "b", and "c" is lost.
void TestFileList::splitFileValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("subFolder");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("name only") << U("rv3_hb091227.ext") << QString() << U("rv3_hb091227.ext");
    QTest::newRow("folder and name") << U("2009/rv3_hb091227.ext") << U("2009/") << U("rv3_hb091227.ext");
    QTest::newRow("third piece ignored") << U("a/b/c") << U("a/") << U("b");
    QTest::newRow("leading slash") << U("/x") << U("/") << U("x");
    QTest::newRow("trailing slash") << U("x/") << U("x/") << QString();
    QTest::newRow("empty") << QString() << QString() << QString();
    QTest::newRow("Shift_JIS pieces") << U("ソフト/表.ext") << U("ソフト/") << U("表.ext");
}

void TestFileList::splitFileValue()
{
    QFETCH(QString, value);
    QFETCH(QString, subFolder);
    QFETCH(QString, fileName);
    const TFileLineValue split = SplitFileValue(value);
    QCOMPARE(split.SubFolder, subFolder);
    QCOMPARE(split.FileName, fileName);
}

// Each row's body follows TYPE=b in the section that Select({"hb"}) is expected to read. Only
// lines starting exactly with "FILE=" count. FileName leaves out the folder, while Url is the base
// plus folder plus name.
void TestFileList::fileLines_data()
{
    QTest::addColumn<QStringList>("body"); // lines of the hb section after its TYPE
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("urls");

    QTest::newRow("sub-folder enters the address only")
        << Lines({"FILE=2009/rv3_hb091227.ext"}) << Lines({"rv3_hb091227.ext"})
        << QStringList{kBaseB + U("2009/rv3_hb091227.ext")};
    QTest::newRow("plain name") << Lines({"FILE=hb091227.ext"}) << Lines({"hb091227.ext"})
                                << QStringList{kBaseB + U("hb091227.ext")};
    // The third piece is dropped from the address too: "a/b/c" yields kBaseB + "a/b".
    QTest::newRow("two slashes") << Lines({"FILE=a/b/c"}) << Lines({"b"}) << QStringList{kBaseB + U("a/b")};
    QTest::newRow("not FILE lines") << Lines({"FILE =x", "file=x", " FILE=x", "FILEx", ";FILE=x", "FILE"})
                                    << QStringList() << QStringList();
    QTest::newRow("order kept, other lines between")
        << Lines({"FILE=rv3_hb091227.ext", "NOTE=1", "FILE=rv3_hb091226.ext", "", "FILE=x/rv3_hb091220.ext"})
        << Lines({"rv3_hb091227.ext", "rv3_hb091226.ext", "rv3_hb091220.ext"})
        << QStringList{kBaseB + U("rv3_hb091227.ext"), kBaseB + U("rv3_hb091226.ext"),
                       kBaseB + U("x/rv3_hb091220.ext")};
    // Spaces around the value stay in both the name and the address.
    QTest::newRow("value unchanged") << Lines({"FILE= rv3_hb091227.ext "}) << Lines({" rv3_hb091227.ext "})
                                     << QStringList{kBaseB + U(" rv3_hb091227.ext ")};
}

void TestFileList::fileLines()
{
    QFETCH(QStringList, body);
    QFETCH(QStringList, names);
    QFETCH(QStringList, urls);
    const TSettingsFile ini(Ini(kSiteData + Lines({"[SYUTUBA+KYOUSOUBA]", "TYPE=b"}) + body));
    // Course 1 is B, and the section's TYPE=b offers course B in lower case, so every FILE line is
    // eligible.
    const TNaviSettings settings = Settings(1);
    TFileListBuilder builder(ini, settings, kDecember2009);
    builder.Build(Select({"hb"}));
    QCOMPARE(Names(builder.FFiles), names);
    QStringList built;
    for (const TVelm& file : builder.FFiles)
        built.append(file.Url);
    QCOMPARE(built, urls);
}

// Course index 0, 1 or 2 picks the letter a, b or c and fills the base URL. Any other index
// returns false and must leave both fields empty.
void TestFileList::selectCourse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("course");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QString>("baseUrl");

    const QByteArray ini = Ini(kSiteData);
    QTest::newRow("A") << ini << 0 << true << U("a") << U("http://data.example.test/rv3/ca/");
    QTest::newRow("B") << ini << 1 << true << U("b") << kBaseB;
    QTest::newRow("C") << ini << 2 << true << U("c") << U("http://data.example.test/rv3/cc/");
    QTest::newRow("not set") << ini << -1 << false << QString() << QString();
    QTest::newRow("out of range") << ini << 3 << false << QString() << QString();
    QTest::newRow("nothing inserted between URL and TYPE")
        << Ini({"[site_data]", "url=host", "type=path", "course_b=cb"}) << 1 << true << U("b")
        << U("http://hostpath/cb/");
    QTest::newRow("no SITE_DATA") << QByteArray() << 1 << true << U("b") << U("http:////");
}

void TestFileList::selectCourse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, course);
    QFETCH(bool, selected);
    QFETCH(QString, letter);
    QFETCH(QString, baseUrl);
    const TSettingsFile ini(bytes);
    const TNaviSettings settings = Settings(course);
    TFileListBuilder builder(ini, settings, kDecember2009);
    // Stale values set here show that SelectCourse overwrites both fields, or clears them when it
    // fails, and never keeps them.
    builder.FCourse = QStringLiteral("x"); // left from an earlier list
    builder.FBaseUrl = QStringLiteral("http://old/");
    QCOMPARE(builder.SelectCourse(course), selected);
    QCOMPARE(builder.FCourse, letter);
    QCOMPARE(builder.FBaseUrl, baseUrl);
}

// The rows expect TYPE to be read as a set of course letters without regard to case. "ALL" offers
// only A, the one course letter it contains. A missing or empty TYPE, or a key with a space,
// offers nothing, and only the first TYPE line is read.
void TestFileList::typeOffersSection_data()
{
    QTest::addColumn<QStringList>("typeLines"); // of every file section
    QTest::addColumn<int>("course");
    QTest::addColumn<bool>("allLatest");
    QTest::addColumn<bool>("listed");

    // Adds six rows per case: three courses in both request modes, with the same expected outcome
    // in each. "ABC"[course] supplies the course letter for the row name.
    const auto rows = [](const char* name, QStringList type, bool a, bool b, bool c) {
        const bool offered[] = {a, b, c};
        for (int course = 0; course < 3; ++course) {
            for (bool allLatest : {true, false}) {
                QTest::addRow("%s, course %c, %s", name, "ABC"[course], allLatest ? "all latest" : "select")
                    << type << course << allLatest << offered[course];
            }
        }
    };
    rows("ABC", Lines({"TYPE=ABC"}), true, true, true);
    rows("Bc", Lines({"TYPE=Bc"}), false, true, true);
    rows("a", Lines({"TYPE=a"}), true, false, false);
    rows("ALL", Lines({"TYPE=ALL"}), true, false, false);
    rows("no TYPE", QStringList(), false, false, false);
    rows("empty TYPE", Lines({"TYPE="}), false, false, false);
    rows("key case ignored", Lines({"type=c"}), false, false, true);
    rows("spaced key is no TYPE", Lines({"TYPE =abc"}), false, false, false);
    rows("first TYPE line counts", Lines({"TYPE=a", "TYPE=bc"}), true, false, false);
}

void TestFileList::typeOffersSection()
{
    QFETCH(QStringList, typeLines);
    QFETCH(int, course);
    QFETCH(bool, allLatest);
    QFETCH(bool, listed);

    // Every section carries the same TYPE, so the mode's section alone decides.
    QStringList lines = kSiteData;
    for (const char* section : {"NEW_A", "NEW_B", "NEW_C", "SYUTUBA+KYOUSOUBA"}) {
        lines << U("[%1]").arg(U(section));
        lines << typeLines << U("FILE=rv3_hb091227.ext");
    }
    const TSettingsFile ini(Ini(lines));
    const TNaviSettings settings = Settings(course);
    TFileListBuilder builder(ini, settings, kDecember2009);
    TListRequest request = Select({"hb"});
    request.AllLatest = allLatest;
    builder.Build(request);
    // Each section holds a single FILE line, so a section that is read and offers the course
    // yields exactly one entry.
    QCOMPARE(builder.FFiles.size(), listed ? 1 : 0);
}

// The rows expect four bytes, ending two before the first dot, to be read as YYMM, with the day
// digits and anything after the first dot ignored. The month of today and the next month are
// current, the month before is previous, and anything else is other. In January 2010, 0912 is
// previous across the year change.
void TestFileList::dateClass_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("name");
    QTest::addColumn<TDateClass>("dateClass");

    const QDate jan2010(2010, 1, 10);
    QTest::newRow("Dec: this month") << kDecember2009 << U("rv3_hb091227.ext") << dcCurrent;
    QTest::newRow("Dec: next month") << kDecember2009 << U("rv3_hb100103.ext") << dcCurrent;
    QTest::newRow("Dec: last month") << kDecember2009 << U("rv3_hb091129.ext") << dcPrevious;
    QTest::newRow("Dec: two months back") << kDecember2009 << U("rv3_hb091030.ext") << dcOther;
    QTest::newRow("Dec: a year back") << kDecember2009 << U("rv3_hb081227.ext") << dcOther;
    QTest::newRow("Jan: this month") << jan2010 << U("rv3_hb100110.ext") << dcCurrent;
    QTest::newRow("Jan: next month") << jan2010 << U("rv3_hb100203.ext") << dcCurrent;
    QTest::newRow("Jan: last month") << jan2010 << U("rv3_hb091227.ext") << dcPrevious;
    QTest::newRow("Jan: two months back") << jan2010 << U("rv3_hb091129.ext") << dcOther;
    // Month-end days check that only the year and month of today are used. On 31 March, 0228 is
    // still the previous month.
    QTest::newRow("Jan 31: next month") << QDate(2010, 1, 31) << U("rv3_hb100227.ext") << dcCurrent;
    QTest::newRow("Dec 31: last month") << QDate(2009, 12, 31) << U("rv3_hb091130.ext") << dcPrevious;
    QTest::newRow("Mar 31: last month") << QDate(2010, 3, 31) << U("rv3_hb100228.ext") << dcPrevious;
    // An old-style name such as "j091227.ext" still has YYMM at the same place before the dot, so
    // it is current.
    QTest::newRow("old naming") << kDecember2009 << U("j091227.ext") << dcCurrent;
    QTest::newRow("two before the dot not read") << kDecember2009 << U("hb0912zz.ext") << dcCurrent;
    QTest::newRow("first dot counts") << kDecember2009 << U("hb091227.ext.091129") << dcCurrent;
    // With the dot as the sixth byte the first four bytes are read. With the dot as the fifth
    // byte, or too early as in "hb1.ext", the class is other.
    QTest::newRow("dot at six: first four") << kDecember2009 << U("0912x.ext") << dcCurrent;
    QTest::newRow("dot at five") << kDecember2009 << U("0912.ext") << dcOther;
    QTest::newRow("hb1.ext") << kDecember2009 << U("hb1.ext") << dcOther;
    QTest::newRow("no dot") << kDecember2009 << U("rv3_hb091227") << dcOther;
    QTest::newRow("empty") << kDecember2009 << QString() << dcOther;
    // The encoded 表 takes two bytes here, which puts "0912" at the expected byte place. Counting
    // characters would read a different four.
    QTest::newRow("positions count bytes") << kDecember2009 << U("hb0912表.ext") << dcCurrent;
    // An invalid QDate for today makes every name other.
    QTest::newRow("no today") << QDate() << U("rv3_hb091227.ext") << dcOther;
}

void TestFileList::dateClass()
{
    QFETCH(QDate, today);
    QFETCH(QString, name);
    QFETCH(TDateClass, dateClass);
    QCOMPARE(DateClassOf(name, today), dateClass);
}

// The rows expect gDateSeigen 1 to drop previous-class files and 2 to drop current-class files,
// while 0 keeps all. Undated kinds and names with no kind stay under every limit, as other-class
// files do.
void TestFileList::dateLimit_data()
{
    QTest::addColumn<int>("dateSeigen");
    QTest::addColumn<QStringList>("names");

    // "kd091227.ext" is listed without its "2009/" folder, because the FileName of an entry has no
    // folder.
    QTest::newRow("0: everything") << 0
                                   << Lines({"rv3_hb091227.ext", "rv3_hb100103.ext", "rv3_hb091129.ext",
                                             "rv3_hb091030.ext", "rv3_dkis.ext", "rv3_ekyu091129.ext",
                                             "xx091129.ext", "kd091227.ext"});
    QTest::newRow("1: this month only")
        << 1
        << Lines({"rv3_hb091227.ext", "rv3_hb100103.ext", "rv3_hb091030.ext", "rv3_dkis.ext",
                  "rv3_ekyu091129.ext", "xx091129.ext", "kd091227.ext"});
    QTest::newRow("2: last month only") << 2
                                        << Lines({"rv3_hb091129.ext", "rv3_hb091030.ext", "rv3_dkis.ext",
                                                  "rv3_ekyu091129.ext", "xx091129.ext"});
}

void TestFileList::dateLimit()
{
    QFETCH(int, dateSeigen);
    QFETCH(QStringList, names);
    const TSettingsFile ini(
        Ini(kSiteData + Lines({"[NEW_B]", "TYPE=B", "FILE=rv3_hb091227.ext", "FILE=rv3_hb100103.ext",
                               "FILE=rv3_hb091129.ext", "FILE=rv3_hb091030.ext", "FILE=rv3_dkis.ext",
                               "FILE=rv3_ekyu091129.ext", "FILE=xx091129.ext", "FILE=2009/kd091227.ext"})));
    const TNaviSettings settings = Settings(1, dateSeigen);
    TFileListBuilder builder(ini, settings, kDecember2009);
    // The default request is expected to read course B's NEW_B section, whose FILE lines all
    // appear when the limit is 0.
    builder.Build(TListRequest{});
    QCOMPARE(Names(builder.FFiles), names);
}

// Caption, folder and date class come from the file name. Only dated kinds get a current or
// previous class. A name with no known kind gets an empty caption and folder, even if it carries
// dated digits.
void TestFileList::classify_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kindName");
    QTest::addColumn<QString>("saveDir");
    QTest::addColumn<TDateClass>("dateClass");

    QTest::newRow("ekyu: short caption") << U("rv3_ekyu.ext") << U("厩舎") << U("/data/ekyu") << dcOther;
    QTest::newRow("hb this month") << U("rv3_hb091227.ext") << U("出馬表+競走馬") << U("/data/hb")
                                   << dcCurrent;
    QTest::newRow("kd old naming last month")
        << U("kd091129.ext") << U("確定オッズ") << U("/data/kd") << dcPrevious;
    QTest::newRow("jb old naming") << U("j100103.ext") << U("予想オッズ") << U("/data/jb") << dcCurrent;
    // dkis is undated, so "0912xx" in its name does not make it current.
    QTest::newRow("undated kind never dated")
        << U("rv3_dkis0912xx.ext") << U("騎手") << U("/data/dkis") << dcOther;
    QTest::newRow("fket5") << U("rv3_fket5.ext") << U("5代血統図") << U("/data/fket5") << dcOther;
    QTest::newRow("dated kind, short name") << U("hb1.ext") << U("出馬表+競走馬") << U("/data/hb") << dcOther;
    QTest::newRow("no kind though dated") << U("rv3_fket0912.ext") << QString() << QString() << dcOther;
    QTest::newRow("no kind") << U("readme.txt") << QString() << QString() << dcOther;
}

void TestFileList::classify()
{
    QFETCH(QString, name);
    QFETCH(QString, kindName);
    QFETCH(QString, saveDir);
    QFETCH(TDateClass, dateClass);
    const TClassified classified = ClassifyFileName(name, Settings(1), kDecember2009);
    QCOMPARE(classified.KindName, kindName);
    QCOMPARE(classified.SaveDir, saveDir);
    QCOMPARE(classified.DateClass, dateClass);
}

void TestFileList::entriesCarryKindAndFolder()
{
    // misc.txt matches no kind but is still listed, with an empty caption and folder and an
    // address built from the base.
    const TSettingsFile ini(
        Ini(kSiteData + Lines({"[KYUSYA]", "TYPE=abc", "FILE=rv3_ekyu.ext", "FILE=misc.txt"})));
    TNaviSettings settings = Settings(1);
    TFileListBuilder builder(ini, settings, kDecember2009);
    builder.Build(Select({"ekyu"}));
    QCOMPARE(builder.FFiles.size(), 2);
    const TVelm& ekyu = builder.FFiles[0];
    QCOMPARE(ekyu.KindName, U("厩舎"));
    QCOMPARE(ekyu.SaveDir, U("/data/ekyu"));
    const TVelm& misc = builder.FFiles[1];
    QCOMPARE(misc.KindName, QString());
    QCOMPARE(misc.SaveDir, QString());
    QCOMPARE(misc.Url, kBaseB + U("misc.txt"));

    // The folder is the one set when the list was built.
    settings.gDir_ekyu = QStringLiteral("/elsewhere");
    // SaveDir is copied into each entry at Build, so changing settings does not alter entries
    // already built.
    QCOMPARE(builder.FFiles[0].SaveDir, U("/data/ekyu"));
    // The builder is expected to see the changed settings object at the next Build, which now
    // gives the new folder.
    builder.Build(Select({"ekyu"}));
    QCOMPARE(builder.FFiles[0].SaveDir, U("/elsewhere"));
}

// Kinds are visited in neither request order nor file order: hb's section comes first with both
// its files, then dkis, then kd. The repeated [kodds] is ignored and kd091226 never appears, but
// the same name from two sections is listed twice. YODDS is skipped because jb is not requested.
void TestFileList::selectModeOrderAndRepeats()
{
    // Sections stand in the file in an order unlike the catalogue's.
    const TSettingsFile ini(Ini(kSiteData + Lines({
                                                "[KODDS]",
                                                "TYPE=abc",
                                                "FILE=rv3_kd091227.ext",
                                                "[YODDS]",
                                                "TYPE=abc",
                                                "FILE=rv3_jb091227.ext",
                                                "[SYUTUBA+KYOUSOUBA]",
                                                "TYPE=abc",
                                                "FILE=rv3_hb091227.ext",
                                                "FILE=rv3_kd091227.ext",
                                                "[kodds]",
                                                "TYPE=abc",
                                                "FILE=rv3_kd091226.ext",
                                                "[KISYU]",
                                                "TYPE=abc",
                                                "FILE=rv3_dkis.ext",
                                            })));
    const TNaviSettings settings = Settings(1);
    TFileListBuilder builder(ini, settings, kDecember2009);
    builder.Build(Select({"kd", "dkis", "hb"}));
    QCOMPARE(Names(builder.FFiles),
             Lines({"rv3_hb091227.ext", "rv3_kd091227.ext", "rv3_dkis.ext", "rv3_kd091227.ext"}));

    // A second build starts afresh.
    builder.Build(Select({"jb"}));
    QCOMPARE(Names(builder.FFiles), Lines({"rv3_jb091227.ext"}));
}

void TestFileList::noCourseNoEntries()
{
    const TSettingsFile ini(
        Ini(kSiteData + Lines({"[NEW_A]", "TYPE=abc", "FILE=rv3_hb091227.ext", "[SYUTUBA+KYOUSOUBA]",
                               "TYPE=abc", "FILE=rv3_hb091227.ext"})));
    const TNaviSettings settings = Settings(-1);
    TFileListBuilder builder(ini, settings, kDecember2009);
    // A stale entry, so the test proves that Build empties FFiles even when no course can be
    // selected.
    builder.FFiles.append(TVelm{}); // left from an earlier list
    builder.Build(TListRequest{});
    QVERIFY(builder.FFiles.isEmpty());
    // Course -1 fails selection, so the course letter and base URL stay empty and no section in
    // either mode adds files.
    QCOMPARE(builder.FCourse, QString());
    QCOMPARE(builder.FBaseUrl, QString());
    builder.Build(Select({"hb"}));
    QVERIFY(builder.FFiles.isEmpty());
    // Calling the section step directly with no course selected also adds nothing.
    builder.AddSectionFiles(QStringLiteral("SYUTUBA+KYOUSOUBA"));
    QVERIFY(builder.FFiles.isEmpty());
}

void TestFileList::readNewFileNames()
{
    const TSettingsFile ini(Ini(kSiteData + Lines({"[NEW_B]", "TYPE=a", "FILE=rv3_hb091129.ext", "file=x.ext",
                                                   "FILE=2009/rv3_kd091227.ext", "FILE=misc.txt"})));
    const TNaviSettings settings = Settings(1, 1);
    TFileListBuilder builder(ini, settings, kDecember2009);
    // Selects course B first, as a Build would.
    QVERIFY(builder.SelectCourse(1));
    // Neither TYPE nor the date limit applies to the new-file names.
    QCOMPARE(builder.ReadNewFileNames(QStringLiteral("new_b")),
             Lines({"rv3_hb091129.ext", "rv3_kd091227.ext", "misc.txt"}));
    // A missing section gives an empty list. "new_b" above shows that section names ignore case.
    QCOMPARE(builder.ReadNewFileNames(QStringLiteral("NEW_C")), QStringList());
}

// The rows expect the INFO lines joined with CR LF after each line, including the last, even in an
// LF-only file. Empty lines are gone, other text is unchanged, and a missing or empty INFO gives
// empty text.
void TestFileList::announcements_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("lines with CR LF")
        << Ini({"[SITE_DATA]", "URL=x", "[INFO]", "<p>本日のお知らせ</p>", "  ;indented", "", "a=b"})
        << U("<p>本日のお知らせ</p>\r\n  ;indented\r\na=b\r\n");
    QTest::newRow("LF file") << QByteArray("[INFO]\nline\n") << U("line\r\n");
    QTest::newRow("no INFO") << Ini(kSiteData) << QString();
    QTest::newRow("empty INFO") << Ini({"[INFO]", "[NEW_B]", "TYPE=b"}) << QString();
    QTest::newRow("empty file") << QByteArray() << QString();
}

void TestFileList::announcements()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const TSettingsFile ini(bytes);
    const TNaviSettings settings = Settings(1);
    TFileListBuilder builder(ini, settings, kDecember2009);
    QCOMPARE(builder.Announcements(), text);
    // No row has a FILE line for course B, so Build must leave the list empty.
    builder.Build(TListRequest{});
    QVERIFY(builder.FFiles.isEmpty());
}

// Each row's reason is the exact text RefusedFileNameReason is expected to return, with none
// meaning the name is accepted. When several rules match, the rows fix which reason is reported:
// "../x" counts as a separator and "..." as a trailing dot.
void TestFileList::isPlainFileName_data()
{
    const QString none;
    const QString empty = U("ファイル名がありません");
    const QString folder = U("フォルダを指す名前です");
    const QString separator = U("フォルダの区切りを含む名前です");
    const QString drive = U("ドライブやストリームを指す名前です");
    const QString control = U("制御文字を含む名前です");
    const QString reserved = U("ファイル名に使えない文字（< > \" | ? *）を含む名前です");
    const QString broken = U("文字として読めない部分を含む名前です");
    const QString trailing = U("末尾がピリオドか空白の名前です");
    const QString device = U("Windowsの装置名と同じ名前です");
    const QString tooLong = U("長すぎる名前です");

    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("new naming") << U("rv3_hb091227.ext") << none;
    QTest::newRow("old naming") << U("j091227.lzh") << none;
    QTest::newRow("Japanese") << U("出馬表ソフト.ext") << none;
    QTest::newRow("inner dots and spaces") << U("a b..c") << none;
    QTest::newRow("dots inside") << U("hb.2612.27.ext") << none;
    QTest::newRow("dot file") << U(".hidden") << none;
    QTest::newRow("leading space") << U(" hb261227.ext") << none;
    // Only a base name that is a device name on its own is refused, so CONSOLE, COM10, bare LPT
    // and a device name after the dot are all accepted.
    QTest::newRow("device name inside") << U("CONSOLE.ext") << none;
    QTest::newRow("device name later") << U("hb.CON") << none;
    QTest::newRow("COM10") << U("COM10.ext") << none;
    QTest::newRow("LPT") << U("LPT.ext") << none;
    // 251 + ".ext" is 255 bytes, the longest name accepted. The next row, one byte longer, is
    // refused.
    QTest::newRow("255 bytes") << QString(251, u'x') + U(".ext") << none;
    // Per the row's own sum, each of the 83 characters counts three bytes: 249 + 6 = 255.
    QTest::newRow("255 bytes Japanese") << QString(83, QChar(0x99AC)) + U("xx.ext") << none; // 249 + 6
    QTest::newRow("supplementary character") << U("\U0001F40E.ext") << none;

    QTest::newRow("empty") << QString() << empty;
    QTest::newRow(".") << U(".") << folder;
    QTest::newRow("..") << U("..") << folder;
    QTest::newRow("../x") << U("../x") << separator;
    QTest::newRow("a/b") << U("a/b") << separator;
    QTest::newRow("a\\b") << U("a\\b") << separator;
    QTest::newRow("/etc/passwd") << U("/etc/passwd") << separator;
    QTest::newRow("UNC") << U("\\\\host\\share") << separator;
    QTest::newRow("C:x") << U("C:x") << drive;
    QTest::newRow("stream") << U("x.ext:zone") << drive;
    QTest::newRow("tab") << U("x\ty") << control;
    QTest::newRow("line feed") << U("x\n") << control;
    QTest::newRow("NUL character") << QString(QChar(u'\0')) + U("x") << control;
    QTest::newRow("DEL") << U("\x7f") << control;
    // Each reserved character is placed inside an otherwise ordinary name, so the refusal cannot
    // come from any other rule.
    for (const char* c : {"<", ">", "\"", "|", "?", "*"})
        QTest::addRow("reserved %s", c) << U("hb") + U(c) + U(".ext") << reserved;
    QTest::newRow("lone high surrogate") << U("hb") + QChar(0xD800) + U(".ext") << broken;
    QTest::newRow("lone low surrogate") << U("hb") + QChar(0xDC00) + U(".ext") << broken;
    QTest::newRow("trailing dot") << U("hb261227.ext.") << trailing;
    QTest::newRow("trailing dots") << U("hb261227...") << trailing;
    QTest::newRow("trailing space") << U("hb261227.ext ") << trailing;
    QTest::newRow("dots and spaces only") << U(". .") << trailing;
    QTest::newRow("space") << U(" ") << trailing;
    QTest::newRow("...") << U("...") << trailing;
    // Device names are refused in any case, including CONIN$ and CONOUT$, and COM or LPT only with
    // one digit from 0 to 9.
    for (const char* d : {"CON", "PRN", "AUX", "NUL", "con", "Nul", "COM1", "COM9", "com0", "LPT1", "lpt9",
                          "CONIN$", "conout$"})
        QTest::addRow("device %s", d) << U(d) << device;
    QTest::newRow("device with extension") << U("NUL.ext") << device;
    QTest::newRow("device lower case with extension") << U("lpt1.ext") << device;
    QTest::newRow("device with two extensions") << U("aux.tar.gz") << device;
    // Spaces before the dot are ignored when the base name is tested, and the superscript ¹ counts
    // as a COM digit.
    QTest::newRow("device, spaces before the dot") << U("CON  .ext") << device;
    QTest::newRow("device, superscript digit") << U("COM\u00b9.ext") << device;
    QTest::newRow("256 bytes") << QString(252, u'x') + U(".ext") << tooLong;
    QTest::newRow("256 bytes Japanese") << QString(83, QChar(0x99AC)) + U("xxx.ext") << tooLong; // 249 + 7
}

void TestFileList::isPlainFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    // Each row checks both functions, so IsPlainFileName must return true exactly when the reason
    // text is empty.
    QCOMPARE(RefusedFileNameReason(name), reason);
    QCOMPARE(IsPlainFileName(name), reason.isEmpty());
}

// The .moc file included next holds TestFileList's meta-object code. It is needed because this
// Q_OBJECT class is declared in the .cpp file.
VELMIRA_TEST_GUILESS_MAIN(TestFileList)
#include "tst_filelist.moc"
