/*
 * Qt Test suite for the options dialog TfrmOption. Each test builds a settings record with
 * stored(), opens the dialog on its own copy of it together with a freshly initialised provider
 * catalogue (TOpened), and finds the controls by object name (TUi). It then drives them with
 * clicks, key events, input-method commits and clipboard pastes, and checks what the dialog shows
 * and what it writes back into the copied settings and catalogue on OK or cancel. OPEN has to come
 * first in every test, so that a missing control fails the test before any TUi pointer is used.
 * The clipboard, the installed translations and the warning rule set in init are process-wide
 * rather than per test.
 */
#include "ScratchDisk.h"
#include "TestMain.h"
#include "app/VelmiraApplication.h"
#include "catalogue/ProviderCatalogue.h"
#include "settings/NaviSettings.h"
#include "ui/FolderEdit.h"
#include "ui/uniOption.h"
#include "util/AnsiText.h"
#include "util/SystemError.h"
#include "util/uniDivide.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <type_traits>
#include <unistd.h>

namespace {
// Four groups of four letters joined by ';'. This is the stored form that the dialog splits across
// bit1 to bit4 and joins back on OK.
const QString kHiraganaId = QStringLiteral("あいうえ;かきくけ;さしすせ;たちつて");

// The texts lblMes can show. kMesDesign is the text before any provider rule has run. They are
// compared verbatim and measured in layoutFits, so a wording change in the dialog has to be made
// here too.
const QString kMesDesign = QStringLiteral(
    "上記で選択した月額コースのログインに使用しているプロバイダのユーザーID・パスワードをご入力ください。");
const QString kMesUser = QStringLiteral(
    "上記で選択した月額コースのログインに使用しているユーザーID・パスワードをご入力ください。");
const QString kMesNone =
    QStringLiteral("WebMoney、OCN の場合はユーザーID・パスワードの設定は必要ありません。");
const QString kMesBitCash = QStringLiteral("BitCashのひらがなIDを各行4文字ずつ計16文字ご入力ください。");
const QString kMesWallet = QStringLiteral("上記で選択した月額コースのログインに使用しているYahoo! JAPAN "
                                          "ID・パスワードをご入力ください。(あらかじめYahoo!"
                                          "ウォレット決済でメンバー登録しておく必要があります)");
const QString kMesCredit = QStringLiteral("ログインに使用しているユーザーID・パスワードをご入力ください。");

// Sets every field the dialog edits to a distinct, recognisable value, so a test can tell a
// written-back field from an untouched one. Provider and course default to -1, meaning none
// chosen. Each folder becomes "/data/velm/" plus its kind's code, for example "/data/velm/hb" for
// kind 0.
TNaviSettings stored(int provider = -1, int course = -1)
{
    TNaviSettings s;
    s.gDataDir = QStringLiteral("/home/member/Documents/My VelmData/");
    s.gProvider = provider;
    s.gCourse = course;
    s.gUserName = QStringLiteral("member01");
    s.gPass = QStringLiteral("secret");
    s.gBitCash = kHiraganaId;
    for (int i = 0; i < DataKindCount; ++i)
        s.Dir(i) = QStringLiteral("/data/velm/") + DataKinds[size_t(i)].code();
    // Set explicitly because the overwrite and dateLimit rows compare against these starting
    // values.
    s.gOverwrite = true;
    s.gDateSeigen = 0;
    return s;
}

// Every field that differs, by name.
QStringList differences(const TNaviSettings& a, const TNaviSettings& b)
{
    QStringList names;
    // Adds the field's name only when the two values differ, so an empty list means the records
    // match in every listed field.
    auto check = [&names](bool same, const char* name) {
        if (!same)
            names << QLatin1String(name);
    };
    check(a.gAppDir == b.gAppDir, "gAppDir");
    check(a.gWorkDir == b.gWorkDir, "gWorkDir");
    check(a.gDataDir == b.gDataDir, "gDataDir");
    check(a.gProvider == b.gProvider, "gProvider");
    check(a.gCourse == b.gCourse, "gCourse");
    check(a.gUserName == b.gUserName, "gUserName");
    check(a.gPass == b.gPass, "gPass");
    check(a.gBitCash == b.gBitCash, "gBitCash");
    // Folder fields are reported under their data kind's Code, so a failure names the folder that
    // changed.
    for (int i = 0; i < DataKindCount; ++i)
        check(a.Dir(i) == b.Dir(i), DataKinds[size_t(i)].Code);
    check(a.gNewData == b.gNewData, "gNewData");
    check(a.gOverwrite == b.gOverwrite, "gOverwrite");
    check(a.gDateSeigen == b.gDateSeigen, "gDateSeigen");
    check(a.gParallel == b.gParallel, "gParallel");
    check(a.gAutoNew == b.gAutoNew, "gAutoNew");
    return names;
}

// The six catalogue fields that SelectProviderCourse fills in. Tests compare this list before and
// after an action to see whether a selection took place; on a fresh catalogue all six are empty.
QStringList currentEntries(const TProviderCatalogue& c)
{
    return {c.gLoginPage, c.gMemberPage, c.gIdField, c.gPassField, c.gDownloadUser, c.gDownloadPass};
}

// The dialog's controls, found by object name as the main window's code and a screen reader see them.
struct TUi
{
    // The get lambda deduces the pointer type from the field it fills. findChild then searches the
    // whole tree under the dialog for a child of that type and name. If none matches, because the
    // name or the type is wrong, the name goes into missing and the field stays null.
    explicit TUi(const QWidget& dialog)
    {
        auto get = [&](auto*& field, const QString& name) {
            field = dialog.findChild<std::remove_reference_t<decltype(*field)>*>(name);
            if (!field)
                missing << name;
        };
        get(pnlMenu, QStringLiteral("pnlMenu"));
        // The arrays are zero-based while the object names count from 1, so btnPnl[0] is btnPnl1
        // and pnl[2] is pnl3.
        for (int i = 0; i < 3; ++i) {
            get(btnPnl[size_t(i)], QStringLiteral("btnPnl%1").arg(i + 1));
            get(pnl[size_t(i)], QStringLiteral("pnl%1").arg(i + 1));
        }
        get(cmbProvider, QStringLiteral("cmbProvider"));
        get(cmbCourse, QStringLiteral("cmbCourse"));
        get(lblMes2, QStringLiteral("lblMes2"));
        get(lblID, QStringLiteral("lblID"));
        get(lblPass, QStringLiteral("lblPass"));
        get(txtUserName, QStringLiteral("txtUserName"));
        get(txtPass, QStringLiteral("txtPass"));
        for (int i = 0; i < 4; ++i) {
            get(lblBit[size_t(i)], QStringLiteral("lblBit%1").arg(i + 1));
            get(bit[size_t(i)], QStringLiteral("bit%1").arg(i + 1));
        }
        get(lblMes, QStringLiteral("lblMes"));
        // One folder box per data kind, named "dir_" plus the kind's code, in DataKinds order.
        for (int i = 0; i < DataKindCount; ++i)
            get(dir[size_t(i)], QStringLiteral("dir_") + DataKinds[size_t(i)].code());
        get(btnSame, QStringLiteral("btnSame"));
        get(radDateAll, QStringLiteral("radDateAll"));
        get(radDateThisMonth, QStringLiteral("radDateThisMonth"));
        get(radDateLastMonth, QStringLiteral("radDateLastMonth"));
        get(chkOverwrite, QStringLiteral("chkOverwrite"));
        get(chkAutoNew, QStringLiteral("chkAutoNew"));
        get(chkDaily, QStringLiteral("chkDaily"));
        get(edtDailyTime, QStringLiteral("edtDailyTime"));
        get(btnOK, QStringLiteral("btnOK"));
        get(btnCancel, QStringLiteral("btnCancel"));
    }

    QWidget* pnlMenu = nullptr;
    std::array<QPushButton*, 3> btnPnl{};
    std::array<QWidget*, 3> pnl{};
    QComboBox* cmbProvider = nullptr;
    QComboBox* cmbCourse = nullptr;
    QLabel* lblMes2 = nullptr;
    QLabel* lblID = nullptr;
    QLabel* lblPass = nullptr;
    QLineEdit* txtUserName = nullptr;
    QLineEdit* txtPass = nullptr;
    std::array<QLabel*, 4> lblBit{};
    std::array<QLineEdit*, 4> bit{};
    QLabel* lblMes = nullptr;
    // Indexed in DataKinds order. browseFolder relies on index 11 being dir_kd and checks it.
    std::array<QLineEdit*, DataKindCount> dir{};
    QPushButton* btnSame = nullptr;
    QRadioButton* radDateAll = nullptr;
    QRadioButton* radDateThisMonth = nullptr;
    QRadioButton* radDateLastMonth = nullptr;
    QCheckBox* chkOverwrite = nullptr;
    QCheckBox* chkAutoNew = nullptr;
    QCheckBox* chkDaily = nullptr;
    QTimeEdit* edtDailyTime = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    // Names that were not found. OPEN fails the test when this is non-empty, before any of the
    // pointers above is dereferenced.
    QStringList missing;
};

// A catalogue with its provider tables loaded. okSelectsProviderCourse also builds a second one to
// work out which entries a selection should produce.
TProviderCatalogue initialised()
{
    TProviderCatalogue catalogue;
    catalogue.InitProviderTables();
    return catalogue;
}

// A dialog opened on its own copy of the settings, shown as the main window shows it.
struct TOpened
{
    // Members are initialised in declaration order, so settings and catalogue exist before the
    // dialog is built from them, and ui is filled only once the dialog and its children exist.
    // Tests read back what OK wrote from o.settings and o.catalogue.
    explicit TOpened(const TNaviSettings& s)
        : settings(s), catalogue(initialised()), dialog(std::make_unique<TfrmOption>(settings, catalogue)),
          ui(*dialog)
    {
        // Shown so that visibility, geometry and focus checks see the dialog as the member sees
        // it.
        dialog->show();
    }

    TNaviSettings settings;
    TProviderCatalogue catalogue;
    // Held by pointer. As the later member it is destroyed before catalogue and settings, which it
    // was built from.
    std::unique_ptr<TfrmOption> dialog;
    TUi ui;

    // True only if neither the widget nor any parent up to the dialog is hidden. A control on a
    // hidden page therefore counts as not shown.
    bool shown(const QWidget* w) const { return w->isVisibleTo(dialog.get()); }
};

// A macro because QVERIFY2 can return only from the test function itself. The failure message
// lists every control name that was not found.
#define OPEN(o, s)                                                                                           \
    TOpened o(s);                                                                                            \
    QVERIFY2(o.ui.missing.isEmpty(), qPrintable(QStringLiteral("not found: ") + o.ui.missing.join(u',')))

// The same as picking the entry in the open drop-down list.
void pick(QComboBox* list, int index)
{
    // setCurrentIndex emits currentIndexChanged but not activated. The tests that pick a provider
    // this way rely on the dialog reacting to the former; providerLayout checks that the result
    // matches opening with the same stored provider.
    list->setCurrentIndex(index);
}

// Returns the text of the first label under root whose buddy is control, or an empty string when
// no label points at it, which makes the caller's comparison fail.
QString buddyCaption(const QWidget* root, const QWidget* control)
{
    const auto labels = root->findChildren<QLabel*>();
    for (const QLabel* label : labels)
        if (label->buddy() == control)
            return label->text();
    return {};
}

// One key event per character, with Key_unknown and the character as its text. The line edit
// therefore sees each character separately, as typed, and a length limit can refuse the rest one
// by one.
void typeText(QWidget* w, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Delivers the whole string in one input method event, as a finished conversion would, with no key
// events.
void commitText(QWidget* w, const QString& text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(w, &event);
}

// Replaces the system clipboard and sends Ctrl+V. The clipboard keeps this text for the rest of
// the run.
void pasteText(QWidget* w, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
}
} // namespace

class TestOption : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase once and init before each test function and each data row. Each
    // name_data slot supplies the rows for the slot of the same name.
    void initTestCase();
    void init();

    void frame();
    void captions_data();
    void captions();
    void pageTexts_data();
    void pageTexts();
    void lists();
    void labelsAndNames_data();
    void labelsAndNames();
    void tabOrderFollowsRows();
    void layoutFits_data();
    void layoutFits();

    void openingWithoutProvider_data();
    void openingWithoutProvider();
    void providerLayout_data();
    void providerLayout();
    void bitCashLayoutLeavesEnabledStateAlone();
    void keyboardChoiceRunsRules();
    void courseNeededUnlessCredit();
    void noCredentialProviderKeepsTexts();
    void creditWithoutCourse();
    void creditCourseOffersAutomatic_data();
    void creditCourseOffersAutomatic();

    void bitCashOpening_data();
    void bitCashOpening();
    void bitCashRoundTrip_data();
    void bitCashRoundTrip();
    void bitCashByteLimit_data();
    void bitCashByteLimit();
    void wholeBitCashIdFillsTheFourBoxes_data();
    void wholeBitCashIdFillsTheFourBoxes();
    void folderPathsShowWholeAsTooltips();
    void folderBoxesShowTheEndOfTheirPath();
    void folderThatTakesNoFilesIsMarked_data();
    void folderThatTakesNoFilesIsMarked();

    void dateLimit_data();
    void dateLimit();
    void overwrite_data();
    void overwrite();
    void parallelFiles();
    void automaticFetches_data();
    void automaticFetches();
    void sameFolderForAll_data();
    void sameFolderForAll();
    void textBoxMenuIsJapanese();
    void browseFolder_data();
    void browseFolder();

    void okStoresEverything();
    void okStoresHiddenAndDisabledValues_data();
    void okStoresHiddenAndDisabledValues();
    void okSelectsProviderCourse();
    void enterConfirmsOnlyWhenOkIsEnabled();
    void cancelLeavesRecord_data();
    void cancelLeavesRecord();
    void pageButtons_data();
    void pageButtons();
};

void TestOption::initTestCase()
{
    // The program's font, style and style sheet, so the layout checks see what the member sees.
    ApplyVelmiraLook(*qApp);
}

// Any Qt warning fails the running test. browseFolder declares its one expected warning with
// ignoreMessage ahead of the click that causes it.
void TestOption::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestOption::frame()
{
    // Stored provider -1, so no provider rule has run.
    OPEN(o, stored());
    QCOMPARE(o.dialog->windowTitle(), QStringLiteral("Velmira 2 のオプション"));
    // Size, minimum and maximum being equal means the dialog cannot be resized.
    QCOMPARE(o.dialog->size(), QSize(584, 493));
    QCOMPARE(o.dialog->minimumSize(), QSize(584, 493));
    QCOMPARE(o.dialog->maximumSize(), QSize(584, 493));
    const Qt::WindowFlags flags = o.dialog->windowFlags();
    // CustomizeWindowHint without the close or maximise hints leaves those title-bar buttons off.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // OK as the default button is what lets Return accept (see enterConfirmsOnlyWhenOkIsEnabled).
    QVERIFY(o.ui.btnOK->isDefault());
    QVERIFY(!o.ui.btnCancel->isDefault());

    // The "class" dynamic property is what the application's style sheet selects on.
    QCOMPARE(o.ui.pnlMenu->property("class").toString(), QStringLiteral("menuPanel"));
    for (QPushButton* button : o.ui.btnPnl)
        QCOMPARE(button->property("class").toString(), QStringLiteral("pageButton"));
    // The three pages stand in one place.
    QCOMPARE(o.ui.pnl[1]->geometry(), o.ui.pnl[0]->geometry());
    QCOMPARE(o.ui.pnl[2]->geometry(), o.ui.pnl[0]->geometry());
}

void TestOption::captions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    // The row name doubles as the object name looked up in captions.
    auto row = [](const char* name, const QString& caption) {
        QTest::newRow(name) << QString::fromLatin1(name) << caption;
    };
    row("btnPnl1", QStringLiteral("ユーザー設定"));
    row("btnPnl2", QStringLiteral("格納フォルダ"));
    row("btnPnl3", QStringLiteral("ファイル詳細"));
    row("btnOK", QStringLiteral("&OK"));
    row("btnCancel", QStringLiteral("キャンセル(&C)"));
    row("lblMes2", QStringLiteral("※ リンヴェールの場合、コースは自動判別されます。"));
    row("lblID", QStringLiteral("ユーザーID："));
    row("lblPass", QStringLiteral("パスワード："));
    row("lblBit1", QStringLiteral("カード番号1："));
    row("lblBit2", QStringLiteral("カード番号2："));
    row("lblBit3", QStringLiteral("カード番号3："));
    row("lblBit4", QStringLiteral("カード番号4："));
    row("lblMes", kMesDesign);
    row("btnSame", QStringLiteral("以下の指定をすべて同じにする"));
    row("radDateAll", QStringLiteral("すべてダウンロード"));
    row("radDateThisMonth", QStringLiteral("今月分のみ"));
    row("radDateLastMonth", QStringLiteral("先月分のみ"));
    row("chkOverwrite", QStringLiteral("同名ファイルが存在するときは上書きする"));
    row("chkAutoNew", QStringLiteral("接続後に新しいファイルを自動でダウンロードする"));
    row("chkDaily", QStringLiteral("新しいファイルを毎日自動で取得する"));
}

void TestOption::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    OPEN(o, stored());
    // Labels are tried before buttons; a control of any other type fails the row.
    QWidget* w = o.dialog->findChild<QWidget*>(name);
    QVERIFY(w);
    if (auto* label = qobject_cast<QLabel*>(w))
        QCOMPARE(label->text(), caption);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        QCOMPARE(button->text(), caption);
    else
        QFAIL("neither a label nor a button");
}

void TestOption::pageTexts_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("sectionBars");
    QTest::addColumn<QStringList>("otherTexts");
    QTest::newRow("pnl1") << 0 << QStringLiteral("プロバイダやユーザーIDなどの情報を設定します。")
                          << QStringList{QStringLiteral("プロバイダとコースの設定"),
                                         QStringLiteral("ユーザーIDとパスワードの設定")}
                          << QStringList{QStringLiteral("ご登録中のプロバイダとコースを選択してください。"),
                                         QStringLiteral("プロバイダ："), QStringLiteral("コース：")};
    QTest::newRow("pnl2") << 1 << QStringLiteral("ダウンロードしたファイルを格納するフォルダを設定します。")
                          << QStringList{QStringLiteral("格納フォルダの設定")} << QStringList{};
    QTest::newRow("pnl3") << 2 << QStringLiteral("ダウンロードするファイルの詳細を設定します。")
                          << QStringList{QStringLiteral("日付の制限"), QStringLiteral("同名ファイルの処理"),
                                         QStringLiteral("同時ダウンロード"),
                                         QStringLiteral("自動ダウンロード")}
                          << QStringList{QStringLiteral("同時にダウンロードするファイルの数")};
}

void TestOption::pageTexts()
{
    QFETCH(int, page);
    QFETCH(QString, title);
    QFETCH(QStringList, sectionBars);
    QFETCH(QStringList, otherTexts);
    OPEN(o, stored());
    const QWidget* pnl = o.ui.pnl[size_t(page)];

    // Labels are sorted by their "class" property. A pageHeader with no text counts as the page
    // picture, a pageHeader with text is the page title, and a sectionBar is a bar. Every label's
    // text, bars included, also goes into texts for the otherTexts check.
    QList<QLabel*> bars;
    QStringList titles, texts;
    int pictures = 0;
    const auto labels = pnl->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        const QString cls = label->property("class").toString();
        if (cls == QLatin1String("sectionBar"))
            bars << label;
        else if (cls == QLatin1String("pageHeader") && label->text().isEmpty())
            ++pictures;
        else if (cls == QLatin1String("pageHeader"))
            titles << label->text();
        texts << label->text();
    }
    // Each page must have exactly one picture and exactly one title.
    QCOMPARE(pictures, 1);
    QCOMPARE(titles, QStringList{title});

    // findChildren returns labels in creation order, so the bars are sorted by y to compare their
    // titles top to bottom.
    std::sort(bars.begin(), bars.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    QStringList barTitles;
    for (QLabel* bar : bars) {
        barTitles << bar->text();
        QVERIFY2(bar->font().bold(), qPrintable(bar->text()));
    }
    QCOMPARE(barTitles, sectionBars);
    // These only need to appear somewhere on the page; their order is not checked.
    for (const QString& text : otherTexts)
        QVERIFY2(texts.contains(text), qPrintable(text));
}

void TestOption::lists()
{
    OPEN(o, stored());
    // Provider index in these tests is the position in this list: 0 to 7, with 5 the four-box ID
    // entry and 6 the credit billing entry.
    const QStringList providers = {QStringLiteral("BIGLOBE"),        QStringLiteral("@nifty"),
                                   QStringLiteral("So-net"),         QStringLiteral("OCN"),
                                   QStringLiteral("WebMoney"),       QStringLiteral("BitCash"),
                                   QStringLiteral("クレジット課金"), QStringLiteral("Yahoo!ウォレット")};
    const QStringList courses = {QStringLiteral("Aコース"), QStringLiteral("Bコース"),
                                 QStringLiteral("Cコース")};
    auto items = [](const QComboBox* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->itemText(i);
        return texts;
    };
    QCOMPARE(items(o.ui.cmbProvider), providers);
    QCOMPARE(items(o.ui.cmbCourse), courses);
    QVERIFY(!o.ui.cmbProvider->isEditable());
    QVERIFY(!o.ui.cmbCourse->isEditable());
    // With stored provider -1, neither list has a current item.
    QCOMPARE(o.ui.cmbProvider->currentIndex(), -1);
    QCOMPARE(o.ui.cmbProvider->currentText(), QString());
    QCOMPARE(o.ui.cmbCourse->currentIndex(), -1);
    QCOMPARE(o.ui.txtPass->echoMode(), QLineEdit::Password);
}

void TestOption::labelsAndNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("caption");
    QTest::newRow("cmbProvider") << QStringLiteral("cmbProvider") << QStringLiteral("プロバイダ：");
    QTest::newRow("cmbCourse") << QStringLiteral("cmbCourse") << QStringLiteral("コース：");
    QTest::newRow("txtUserName") << QStringLiteral("txtUserName") << QStringLiteral("ユーザーID：");
    QTest::newRow("txtPass") << QStringLiteral("txtPass") << QStringLiteral("パスワード：");
    // addRow formats the row name: bit1 to bit4.
    for (int i = 1; i <= 4; ++i)
        QTest::addRow("bit%d", i) << QStringLiteral("bit%1").arg(i)
                                  << QStringLiteral("カード番号%1：").arg(i);
    // Captions and edits are paired by position; both lists have thirteen entries, one per data
    // kind.
    const QStringList folderCaptions = {
        QStringLiteral("出馬表+競走馬："),
        QStringLiteral("出馬表+競走馬(日曜重賞付)："),
        QStringLiteral("騎手："),
        QStringLiteral("厩舎(調教師)："),
        QStringLiteral("3代血統図："),
        QStringLiteral("5代血統図："),
        QStringLiteral("種牡馬："),
        QStringLiteral("特別登録出走予定馬："),
        QStringLiteral("予想オッズ："),
        QStringLiteral("コメント(出馬用)："),
        QStringLiteral("成績+競走馬："),
        QStringLiteral("確定オッズ："),
        QStringLiteral("コメント(成績用)："),
    };
    const QStringList folderEdits = {
        QStringLiteral("dir_hb"),   QStringLiteral("dir_hz"),   QStringLiteral("dir_dkis"),
        QStringLiteral("dir_ekyu"), QStringLiteral("dir_fket"), QStringLiteral("dir_fket5"),
        QStringLiteral("dir_gsyu"), QStringLiteral("dir_nd"),   QStringLiteral("dir_jb"),
        QStringLiteral("dir_mb"),   QStringLiteral("dir_ib"),   QStringLiteral("dir_kd"),
        QStringLiteral("dir_lb")};
    for (int i = 0; i < folderEdits.size(); ++i)
        QTest::newRow(qPrintable(folderEdits[i])) << folderEdits[i] << folderCaptions[i];
}

void TestOption::labelsAndNames()
{
    QFETCH(QString, control);
    QFETCH(QString, caption);
    OPEN(o, stored());
    QWidget* w = o.dialog->findChild<QWidget*>(control);
    QVERIFY(w);
    QCOMPARE(buddyCaption(o.dialog.get(), w), caption);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
    QVERIFY(accessible);
    // chopped(1) drops the full-width colon, so the accessible name is the caption without it.
    QCOMPARE(accessible->text(QAccessible::Name), caption.chopped(1)); // without the "："
}

void TestOption::tabOrderFollowsRows()
{
    OPEN(o, stored());
    // The tab chain must follow the rows down the three pages, whether or not a page is shown.
    QStringList expected = {
        QStringLiteral("btnPnl1"),     QStringLiteral("btnPnl2"),   QStringLiteral("btnPnl3"),
        QStringLiteral("cmbProvider"), QStringLiteral("cmbCourse"), QStringLiteral("txtUserName"),
        QStringLiteral("txtPass"),     QStringLiteral("bit1"),      QStringLiteral("bit2"),
        QStringLiteral("bit3"),        QStringLiteral("bit4")};
    // Each folder box is followed by its browse button; btnSame sits after the first folder row
    // only.
    for (int i = 0; i < DataKindCount; ++i) {
        const QString edit = QStringLiteral("dir_") + DataKinds[size_t(i)].code();
        expected << edit << QStringLiteral("browse_") + edit;
        if (i == 0)
            expected << QStringLiteral("btnSame");
    }
    expected << QStringLiteral("radDateAll") << QStringLiteral("radDateThisMonth")
             << QStringLiteral("radDateLastMonth") << QStringLiteral("chkOverwrite")
             << QStringLiteral("spnParallel") << QStringLiteral("chkAutoNew") << QStringLiteral("chkDaily")
             << QStringLiteral("edtDailyTime") << QStringLiteral("btnOK") << QStringLiteral("btnCancel");

    QStringList chain;
    QWidget* start = o.ui.btnPnl[0];
    QWidget* w = start;
    // Walks nextInFocusChain from btnPnl1 and keeps the names of widgets that take Tab focus. The
    // walk stops on returning to the start or once the chain is more than one longer than
    // expected, so a chain that never closes cannot loop forever.
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != start && chain.size() <= expected.size() + 1);
    // QSpinBox and QTimeEdit each hold an inner line edit with this name, which sits in the focus
    // chain.
    chain.removeAll(QStringLiteral("qt_spinbox_lineedit")); // the spin boxes' own text fields
    QCOMPARE(chain, expected);

    // Every control a keyboard reaches has a name for a screen reader.
    for (QWidget* control : o.dialog->findChildren<QWidget*>()) {
        if (!(control->focusPolicy() & Qt::TabFocus))
            continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
    }
}

void TestOption::layoutFits_data()
{
    // Covers no provider and each layout variant: user rows, the four boxes, the note row, and the
    // longest message.
    QTest::addColumn<int>("provider");
    QTest::newRow("none") << -1;
    QTest::newRow("BIGLOBE") << 0;
    QTest::newRow("BitCash") << 5;
    QTest::newRow("クレジット課金") << 6;
    QTest::newRow("Yahoo!ウォレット") << 7;
}

void TestOption::layoutFits()
{
    QFETCH(int, provider);
    OPEN(o, stored(provider, 0));
    const QRect client = o.dialog->rect();
    // Shows each page in turn, because shown() treats controls on hidden pages as not shown.
    for (int page = 0; page < 3; ++page) {
        o.ui.btnPnl[size_t(page)]->click();
        const auto widgets = o.dialog->findChildren<QWidget*>();
        for (QWidget* w : widgets) {
            // Top-level children such as popups have their own frame and are not checked against
            // the dialog.
            if (!o.shown(w) || w->isWindow())
                continue;
            const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                           : w->objectName();
            // Inside its parent and inside the dialog.
            QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(name));
            // mapTo gives the widget's top-left corner in dialog coordinates, so nested widgets
            // are checked against the dialog's client area too.
            const QRect inDialog(w->mapTo(o.dialog.get(), QPoint(0, 0)), w->size());
            QVERIFY2(client.contains(inDialog), qPrintable(name));

            // Captions are not cut.
            if (auto* label = qobject_cast<QLabel*>(w);
                label && !label->wordWrap() && label->pixmap().isNull() && !label->text().isEmpty()) {
                QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
                QVERIFY2(label->fontMetrics().height() <= label->height(), qPrintable(label->text()));
            }
            if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty())
                QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->text()));
        }
    }

    // Nothing shown overlaps anything else shown beside it, whatever the style sheet made of the sizes.
    for (int page = 0; page < 3; ++page) {
        o.ui.btnPnl[size_t(page)]->click();
        // Only direct children of the dialog and of the current page are compared pairwise.
        // Widgets nested deeper are compared only through their containers.
        for (QWidget* parent : {static_cast<QWidget*>(o.dialog.get()), o.ui.pnl[size_t(page)]}) {
            QList<QWidget*> shown;
            for (QObject* child : parent->children())
                if (auto* w = qobject_cast<QWidget*>(child); w && o.shown(w))
                    shown << w;
            for (qsizetype i = 0; i < shown.size(); ++i)
                for (qsizetype j = i + 1; j < shown.size(); ++j)
                    QVERIFY2(
                        !shown[i]->geometry().intersects(shown[j]->geometry()),
                        qPrintable(shown[i]->objectName() + QStringLiteral(" / ") + shown[j]->objectName()));
        }
    }
    // Back to page 1, which holds lblMes and the rows above it.
    o.ui.btnPnl[0]->click();

    // Every message the provider rule can show fits its block, which keeps clear of the rows above.
    QLabel* mes = o.ui.lblMes;
    // Each message is word-wrapped into lblMes's content width inside a 1000-pixel-high box. The
    // height it needs must fit the label, so the longest message decides whether the block is big
    // enough.
    for (const QString& text : {kMesDesign, kMesUser, kMesNone, kMesBitCash, kMesWallet, kMesCredit}) {
        const QRect needed = mes->fontMetrics().boundingRect(QRect(0, 0, mes->contentsRect().width(), 1000),
                                                             Qt::TextWordWrap, text);
        QVERIFY2(needed.height() <= mes->contentsRect().height(), qPrintable(text));
    }
    QVERIFY(mes->height() >= 2 * mes->fontMetrics().lineSpacing());
    // Whichever is shown, the password row or the fourth box, must end above the message.
    for (QWidget* row : {static_cast<QWidget*>(o.ui.txtPass), static_cast<QWidget*>(o.ui.bit[3])})
        if (o.shown(row))
            QVERIFY(row->geometry().bottom() < mes->y());
}

void TestOption::openingWithoutProvider_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<int>("course");
    QTest::newRow("-1/-1") << -1 << -1;
    QTest::newRow("-1 with course B") << -1 << 1;
    // Provider 8 and course 3 are both just past the ends of their lists, which hold 8 and 3
    // entries.
    QTest::newRow("beyond the list") << 8 << 3;
}

void TestOption::openingWithoutProvider()
{
    QFETCH(int, provider);
    QFETCH(int, course);
    OPEN(o, stored(provider, course));
    QCOMPARE(o.ui.cmbProvider->currentText(), QString());
    // A stored course is shown only when it is 0 to 2. The row with course 1 expects index 1; the
    // other two rows expect no selection.
    QCOMPARE(o.ui.cmbCourse->currentIndex(), course >= 0 && course < 3 ? course : -1);
    // No provider rule ran: the design-time page 1.
    QCOMPARE(o.ui.lblMes->text(), kMesDesign);
    // 314 is the message's place before any rule has run. The provider rules move it to 291 or
    // 340.
    QCOMPARE(o.ui.lblMes->y(), 314);
    QVERIFY(o.shown(o.ui.txtUserName) && o.ui.txtUserName->isEnabled());
    QVERIFY(o.shown(o.ui.txtPass) && o.ui.txtPass->isEnabled());
    QVERIFY(o.shown(o.ui.lblID) && o.shown(o.ui.lblPass));
    for (int i = 0; i < 4; ++i) {
        QVERIFY(!o.shown(o.ui.bit[size_t(i)]));
        QVERIFY(!o.shown(o.ui.lblBit[size_t(i)]));
    }
    QVERIFY(!o.shown(o.ui.lblMes2));
    QVERIFY(o.ui.cmbCourse->isEnabled());
    // OK stays off until a provider is chosen.
    QVERIFY(!o.ui.btnOK->isEnabled());
    QCOMPARE(o.ui.txtUserName->text(), QStringLiteral("member01"));
    QCOMPARE(o.ui.txtPass->text(), QStringLiteral("secret"));
    // Only page 1 is up.
    QVERIFY(o.ui.pnl[0]->isVisible());
    QVERIFY(!o.ui.pnl[1]->isVisible());
    QVERIFY(!o.ui.pnl[2]->isVisible());
    QVERIFY(o.ui.btnPnl[0]->isChecked());
}

void TestOption::providerLayout_data()
{
    QTest::addColumn<int>("provider");
    // userRows: the ID and password rows are shown rather than the four boxes. userEnabled: those
    // two boxes accept input. top: lblMes's y within page 1. note: lblMes2 is shown.
    // okWithoutCourse: OK is enabled before a course is chosen.
    QTest::addColumn<bool>("userRows");
    QTest::addColumn<bool>("userEnabled");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("top");
    QTest::addColumn<bool>("note");
    QTest::addColumn<bool>("okWithoutCourse");
    QTest::newRow("BIGLOBE") << 0 << true << true << kMesUser << 291 << false << false;
    QTest::newRow("@nifty") << 1 << true << true << kMesUser << 291 << false << false;
    QTest::newRow("So-net") << 2 << true << true << kMesUser << 291 << false << false;
    // These two rows show the ID and password boxes but disabled, with kMesNone.
    QTest::newRow("OCN") << 3 << true << false << kMesNone << 291 << false << false;
    QTest::newRow("WebMoney") << 4 << true << false << kMesNone << 291 << false << false;
    // The only row that swaps the ID and password rows for the four boxes, which moves the message
    // down to 340.
    QTest::newRow("BitCash") << 5 << false << true << kMesBitCash << 340 << false << false;
    // The only row with the note and with OK available before any course is chosen.
    QTest::newRow("クレジット課金") << 6 << true << true << kMesCredit << 291 << true << true;
    QTest::newRow("Yahoo!ウォレット") << 7 << true << true << kMesWallet << 291 << false << false;
}

void TestOption::providerLayout()
{
    QFETCH(int, provider);
    QFETCH(bool, userRows);
    QFETCH(bool, userEnabled);
    QFETCH(QString, message);
    QFETCH(int, top);
    QFETCH(bool, note);
    QFETCH(bool, okWithoutCourse);

    // Shared by the two ways of getting to a provider, so both are held to the same expectations.
    auto verifyLayout = [&](const TOpened& o) {
        QCOMPARE(o.ui.cmbProvider->currentIndex(), provider);
        for (QWidget* w : {static_cast<QWidget*>(o.ui.lblID), static_cast<QWidget*>(o.ui.lblPass),
                           static_cast<QWidget*>(o.ui.txtUserName), static_cast<QWidget*>(o.ui.txtPass)})
            QCOMPARE(o.shown(w), userRows);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(o.shown(o.ui.lblBit[size_t(i)]), !userRows);
            QCOMPARE(o.shown(o.ui.bit[size_t(i)]), !userRows);
        }
        QCOMPARE(o.ui.txtUserName->isEnabled(), userEnabled);
        QCOMPARE(o.ui.txtPass->isEnabled(), userEnabled);
        QCOMPARE(o.ui.lblMes->text(), message);
        QCOMPARE(o.ui.lblMes->mapTo(o.ui.pnl[0], QPoint(0, 0)).y(), top);
        QCOMPARE(o.shown(o.ui.lblMes2), note);
        QVERIFY(o.ui.cmbCourse->isEnabled());
        QCOMPARE(o.ui.btnOK->isEnabled(), okWithoutCourse);
        // The message stands below the last input row shown, close to it.
        QWidget* last = userRows ? static_cast<QWidget*>(o.ui.txtPass) : o.ui.bit[3];
        // QRect::bottom() is top + height - 1, so one is added. For example, a last row ending at
        // 286 with the message at 291 gives a gap of 4, the largest allowed.
        const int gap = o.ui.lblMes->y() - (last->geometry().bottom() + 1);
        QVERIFY2(gap >= 0 && gap <= 4, qPrintable(QString::number(gap)));
    };

    {
        // Opening with the stored provider runs the rule.
        OPEN(o, stored(provider, -1));
        verifyLayout(o);
        // A failed QCOMPARE inside the lambda returns only from the lambda, so the test checks for
        // a failure here and stops.
        if (QTest::currentTestFailed())
            return;
        // Choosing any course has to enable OK, whatever the provider.
        pick(o.ui.cmbCourse, 2);
        QVERIFY(o.ui.btnOK->isEnabled());
    }
    {
        // Choosing it in the list runs the same rule.
        OPEN(o, stored(-1, -1));
        pick(o.ui.cmbProvider, provider);
        verifyLayout(o);
        if (QTest::currentTestFailed())
            return;
        pick(o.ui.cmbCourse, 0);
        QVERIFY(o.ui.btnOK->isEnabled());
    }
}

void TestOption::bitCashLayoutLeavesEnabledStateAlone()
{
    // Starts from provider 0 and course 0, so OK's state is not the point here.
    OPEN(o, stored(0, 0));
    pick(o.ui.cmbProvider, 3); // OCN needs no credentials
    QVERIFY(!o.ui.txtUserName->isEnabled());
    // The disabled state from provider 3 carries through provider 5, which only hides the boxes,
    // and is undone only by a provider that uses them, such as 7.
    pick(o.ui.cmbProvider, 5); // BitCash hides the boxes and leaves them as they are
    QVERIFY(!o.ui.txtUserName->isEnabled());
    QVERIFY(!o.ui.txtPass->isEnabled());
    QVERIFY(!o.shown(o.ui.txtUserName));
    pick(o.ui.cmbProvider, 7);
    QVERIFY(o.ui.txtUserName->isEnabled());
    QVERIFY(o.ui.txtPass->isEnabled());
    QVERIFY(o.shown(o.ui.txtUserName));
    QVERIFY(!o.shown(o.ui.bit[0]));
    QCOMPARE(o.ui.lblMes->y(), 291);
}

void TestOption::keyboardChoiceRunsRules()
{
    OPEN(o, stored(-1, -1));
    // Down with nothing selected moves to index 0; the keyboard path must run the same rule as a
    // pick.
    QTest::keyClick(o.ui.cmbProvider, Qt::Key_Down);
    QCOMPARE(o.ui.cmbProvider->currentText(), QStringLiteral("BIGLOBE"));
    QCOMPARE(o.ui.lblMes->text(), kMesUser);
    QCOMPARE(o.ui.lblMes->y(), 291);
    // OK waits for a course as well.
    QVERIFY(!o.ui.btnOK->isEnabled());
    // Down from no selection gives course index 0.
    QTest::keyClick(o.ui.cmbCourse, Qt::Key_Down);
    QCOMPARE(o.ui.cmbCourse->currentText(), QStringLiteral("Aコース"));
    QVERIFY(o.ui.btnOK->isEnabled());
}

void TestOption::courseNeededUnlessCredit()
{
    OPEN(o, stored(-1, -1));
    pick(o.ui.cmbProvider, 0);
    QVERIFY(!o.ui.btnOK->isEnabled());
    // Provider 6 alone is enough for OK.
    pick(o.ui.cmbProvider, 6);
    QVERIFY(o.ui.btnOK->isEnabled());
    // The rule is evaluated again on every provider change, not only ever switched on.
    pick(o.ui.cmbProvider, 2); // leaving クレジット課金 without a course takes OK away again
    QVERIFY(!o.ui.btnOK->isEnabled());
    QVERIFY(!o.shown(o.ui.lblMes2));
    pick(o.ui.cmbCourse, 1);
    QVERIFY(o.ui.btnOK->isEnabled());
    pick(o.ui.cmbProvider, 6);
    QVERIFY(o.ui.btnOK->isEnabled());
}

void TestOption::noCredentialProviderKeepsTexts()
{
    OPEN(o, stored(0, 1));
    // setText in the dialog left the cursor at the end, so the typed x is appended.
    QTest::keyClicks(o.ui.txtUserName, QStringLiteral("x"));
    pick(o.ui.cmbProvider, 3);
    // Disabling the boxes keeps their texts, and OK stores them unchanged along with the course
    // chosen before.
    QVERIFY(!o.ui.txtUserName->isEnabled());
    QVERIFY(!o.ui.txtPass->isEnabled());
    QCOMPARE(o.ui.txtUserName->text(), QStringLiteral("member01x"));
    QCOMPARE(o.ui.txtPass->text(), QStringLiteral("secret"));
    QVERIFY(o.ui.btnOK->isEnabled());
    o.ui.btnOK->click();
    QCOMPARE(o.dialog->result(), int(QDialog::Accepted));
    QCOMPARE(o.settings.gProvider, 3);
    QCOMPARE(o.settings.gCourse, 1);
    QCOMPARE(o.settings.gUserName, QStringLiteral("member01x"));
    QCOMPARE(o.settings.gPass, QStringLiteral("secret"));
}

void TestOption::creditWithoutCourse()
{
    OPEN(o, stored(-1, -1));
    // Gives the catalogue a current selection first, so "nothing changed" means something on a
    // non-empty catalogue.
    o.catalogue.SelectProviderCourse(1, 0);
    const QStringList before = currentEntries(o.catalogue);
    pick(o.ui.cmbProvider, 6);
    QVERIFY(o.shown(o.ui.lblMes2));
    QVERIFY(o.ui.btnOK->isEnabled());
    o.ui.btnOK->click();
    QCOMPARE(o.dialog->result(), int(QDialog::Accepted));
    QVERIFY(!o.dialog->isVisible());
    QCOMPARE(o.settings.gProvider, 6);
    QCOMPARE(o.settings.gCourse, -1);
    // Selecting with a course of -1 changes nothing in the catalogue.
    QCOMPARE(currentEntries(o.catalogue), before);
}

void TestOption::creditCourseOffersAutomatic_data()
{
    // The course stored in the record before the dialog opens.
    QTest::addColumn<int>("course");    // stored
    QTest::addColumn<QString>("shown"); // in the course list when the dialog opens
    QTest::newRow("none stored") << -1 << QStringLiteral("自動");
    QTest::newRow("B stored") << 1 << QStringLiteral("Bコース");
}

// Credit billing's course list offers 自動 after the three courses, stored as no course; the
// other providers never see it.
void TestOption::creditCourseOffersAutomatic()
{
    QFETCH(int, course);
    QFETCH(QString, shown);
    const QStringList withAutomatic = {QStringLiteral("Aコース"), QStringLiteral("Bコース"),
                                       QStringLiteral("Cコース"), QStringLiteral("自動")};
    // Same helper as in lists, collecting the texts of every entry in order.
    auto items = [](const QComboBox* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->itemText(i);
        return texts;
    };
    OPEN(o, stored(6, course));
    // Provider 6 adds a fourth entry, index 3, the automatic choice. With course -1 stored, that
    // is the one selected.
    QCOMPARE(items(o.ui.cmbCourse), withAutomatic);
    QCOMPARE(o.ui.cmbCourse->currentText(), shown);
    QVERIFY(o.ui.btnOK->isEnabled());
    // Another provider: no 自動, and a course has to be chosen again where 自動 was.
    pick(o.ui.cmbProvider, 0);
    // Without the fourth entry, a selection of it becomes no selection, which takes OK away. A
    // stored course 0 to 2 survives the switch.
    QCOMPARE(items(o.ui.cmbCourse), withAutomatic.mid(0, 3));
    QCOMPARE(o.ui.cmbCourse->currentText(), course < 0 ? QString() : shown);
    QCOMPARE(o.ui.btnOK->isEnabled(), course >= 0);
    // Going back restores the automatic entry and re-selects it when no course was set in between.
    pick(o.ui.cmbProvider, 6);
    QCOMPARE(items(o.ui.cmbCourse), withAutomatic);
    QCOMPARE(o.ui.cmbCourse->currentText(), shown);
    // 自動 chosen over a course is stored as none.
    pick(o.ui.cmbCourse, 3);
    o.ui.btnOK->click();
    QCOMPARE(o.settings.gProvider, 6);
    QCOMPARE(o.settings.gCourse, -1);
}

void TestOption::bitCashOpening_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("boxes");
    // Any stored value that is not exactly four ';'-separated parts leaves all four boxes empty.
    const QStringList empty = {QString(), QString(), QString(), QString()};
    QTest::newRow("four groups") << kHiraganaId
                                 << QStringList{QStringLiteral("あいうえ"), QStringLiteral("かきくけ"),
                                                QStringLiteral("さしすせ"), QStringLiteral("たちつて")};
    QTest::newRow("empty text") << QString() << empty;
    QTest::newRow("three parts") << QStringLiteral("あいうえ;かきくけ;さしすせ") << empty;
    QTest::newRow("five parts") << kHiraganaId + QStringLiteral(";なにぬね") << empty;
    QTest::newRow("no separator") << QStringLiteral("あいうえかきくけ") << empty;
    QTest::newRow("separators only") << QStringLiteral(";;;") << empty;
    // Empty parts keep their positions, so the second and fourth boxes are filled here.
    QTest::newRow("empty parts kept in place")
        << QStringLiteral(";かきくけ;;たちつて")
        << QStringList{QString(), QStringLiteral("かきくけ"), QString(), QStringLiteral("たちつて")};
    // The limit is for typing; a stored value is shown as it is.
    QTest::newRow("long stored part") << QStringLiteral("あいうえお;か;き;く")
                                      << QStringList{QStringLiteral("あいうえお"), QStringLiteral("か"),
                                                     QStringLiteral("き"), QStringLiteral("く")};
}

void TestOption::bitCashOpening()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, boxes);
    // The :: prefix is needed because the fetched QString named stored hides the function of the
    // same name.
    TNaviSettings s = ::stored(5, 0);
    s.gBitCash = stored;
    OPEN(o, s);
    QStringList shown;
    for (QLineEdit* box : o.ui.bit) {
        shown << box->text();
        QVERIFY(o.shown(box));
    }
    QCOMPARE(shown, boxes);
    QVERIFY(!o.shown(o.ui.txtUserName));
    QVERIFY(!o.shown(o.ui.lblPass));
    // With the four boxes shown instead of the ID rows, the message stands at 340.
    QCOMPARE(o.ui.lblMes->y(), 340);
}

void TestOption::bitCashRoundTrip_data()
{
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("stored");
    // OK always writes four parts joined by ';', empty ones included. For example, "あ" and "い" in
    // the first and last boxes give "あ;;;い".
    QTest::newRow("all empty") << QStringList{QString(), QString(), QString(), QString()}
                               << QStringLiteral(";;;");
    QTest::newRow("four groups") << QStringList{QStringLiteral("あいうえ"), QStringLiteral("かきくけ"),
                                                QStringLiteral("さしすせ"), QStringLiteral("たちつて")}
                                 << kHiraganaId;
    QTest::newRow("first and last") << QStringList{QStringLiteral("あ"), QString(), QString(),
                                                   QStringLiteral("い")}
                                    << QStringLiteral("あ;;;い");
}

void TestOption::bitCashRoundTrip()
{
    QFETCH(QStringList, boxes);
    QFETCH(QString, stored);
    TNaviSettings s = ::stored(5, 2);
    // An empty stored value opens with four empty boxes (see bitCashOpening).
    s.gBitCash = QString();
    {
        OPEN(o, s);
        for (int i = 0; i < 4; ++i)
            typeText(o.ui.bit[size_t(i)], boxes[i]);
        o.ui.btnOK->click();
        QCOMPARE(o.settings.gBitCash, stored);
        // The stored text, converted with ToAnsi and divided at ';' by TDivide, must give a count
        // of 4.
        QCOMPARE(TDivide(ToAnsi(o.settings.gBitCash), ';').Count(), 4);
        // Copied out before the first dialog is destroyed, so the second dialog opens on what the
        // first one stored.
        s = o.settings;
    }
    OPEN(again, s);
    QStringList shown;
    for (QLineEdit* box : again.ui.bit)
        shown << box->text();
    QCOMPARE(shown, boxes);
    again.ui.btnOK->click();
    QCOMPARE(again.settings.gBitCash, stored);
}

void TestOption::bitCashByteLimit_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("after");
    // how is "type", "paste" or "commit". before and cursor set the box's text and cursor position
    // before the input; after is the box's text afterwards.
    auto row = [](const char* name, const char* how, const QString& before, int cursor, const QString& input,
                  const QString& after) {
        QTest::newRow(name) << QString::fromLatin1(how) << before << cursor << input << after;
    };
    // The limit is 8 bytes in the ToAnsi form. The rows expect four of these two-byte letters, but
    // eight one-byte ASCII or half-width katakana characters.
    const QString kana = QStringLiteral("あいうえ");
    row("typed hiragana", "type", {}, 0, QStringLiteral("あいうえおか"), kana);
    row("typed ASCII", "type", {}, 0, QStringLiteral("abcdefghij"), QStringLiteral("abcdefgh"));
    row("typed half-width katakana", "type", {}, 0, QStringLiteral("ｱｲｳｴｵｶｷｸｹｺ"), QStringLiteral("ｱｲｳｴｵｶｷｸ"));
    row("pasted hiragana", "paste", {}, 0, QStringLiteral("あいうえおかきく"), kana);
    row("pasted ASCII", "paste", {}, 0, QStringLiteral("0123456789"), QStringLiteral("01234567"));
    // 1 + 4 × 2 = 9 bytes. The last letter would make 9 against the limit of 8, so it is cut,
    // leaving 7 bytes.
    row("pasted odd byte count", "paste", {}, 0, QStringLiteral("aあいうえ"), QStringLiteral("aあいう"));
    row("pasted after text", "paste", QStringLiteral("あい"), 2, QStringLiteral("うえおか"), kana);
    // Inserted at position 1 between あ and え. Only two of the pasted letters fit beside the 4
    // bytes already there, giving 8 bytes.
    row("pasted in the middle", "paste", QStringLiteral("あえ"), 1, QStringLiteral("いうおか"), kana);
    row("committed by the input method", "commit", {}, 0, QStringLiteral("さしすせそ"),
        QStringLiteral("さしすせ"));
    // A full box refuses further input, and its text is unchanged.
    row("typed into a full box", "type", kana, 0, QStringLiteral("か"), kana);
    // 3 + 2 + 2 + 1 = 8 bytes, so nothing is cut.
    row("fits exactly", "paste", {}, 0, QStringLiteral("abcあいd"), QStringLiteral("abcあいd"));
}

void TestOption::bitCashByteLimit()
{
    QFETCH(QString, how);
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, input);
    QFETCH(QString, after);
    // Provider 5, so the boxes are shown; box index 1 is the second one.
    OPEN(o, stored(5, 0));
    QLineEdit* box = o.ui.bit[1];
    box->setText(before);
    box->setCursorPosition(cursor);
    if (how == QLatin1String("type"))
        typeText(box, input);
    else if (how == QLatin1String("paste"))
        pasteText(box, input);
    else
        commitText(box, input);
    QCOMPARE(box->text(), after);
    // Checked against the byte form as well as the expected text.
    QVERIFY(ToAnsi(box->text()).size() <= 8);
    // OK must store the limited text in the second part.
    o.ui.btnOK->click();
    const QStringList parts = o.settings.gBitCash.split(u';');
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts[1], after);
}

void TestOption::wholeBitCashIdFillsTheFourBoxes_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("box"); // where it goes
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("boxes"); // the four boxes afterwards
    // spread is the sixteen-letter input dealt out four letters per box. untouched is the first
    // box as set by the test plus boxes 2 to 4 as stored.
    const QStringList spread{QStringLiteral("らりるれ"), QStringLiteral("わをんあ"),
                             QStringLiteral("いうえお"), QStringLiteral("かきくけ")};
    const QStringList untouched{QStringLiteral("らりるれ"), QStringLiteral("かきくけ"),
                                QStringLiteral("さしすせ"), QStringLiteral("たちつて")};
    // Hyphens, ASCII spaces, full-width spaces and ';' between the groups are all dropped before
    // the sixteen letters are counted.
    QTest::newRow("pasted, sixteen letters") << "paste" << 0 << "らりるれわをんあいうえおかきくけ" << spread;
    QTest::newRow("pasted, with hyphens") << "paste" << 0 << "らりるれ-わをんあ-いうえお-かきくけ" << spread;
    QTest::newRow("pasted, with spaces") << "paste" << 0 << "らりるれ わをんあ　いうえお かきくけ" << spread;
    QTest::newRow("pasted, as stored") << "paste" << 0 << "らりるれ;わをんあ;いうえお;かきくけ" << spread;
    QTest::newRow("committed by the input method")
        << "commit" << 0 << "らりるれわをんあいうえおかきくけ" << spread;
    // anything else is cut to the box as before, the other boxes left alone
    QTest::newRow("twelve letters") << "paste" << 0 << "らりるれわをんあいうえお" << untouched;
    // Sixteen one-byte letters are not a whole ID. They are cut to 8 bytes, the first box's byte
    // limit.
    QTest::newRow("sixteen single-byte letters")
        << "paste" << 0 << "abcdefghijklmnop"
        << QStringList{QStringLiteral("abcdefgh"), untouched[1], untouched[2], untouched[3]};
    QTest::newRow("seventeen letters") << "paste" << 0 << "らりるれわをんあいうえおかきくけこ" << untouched;
    // Only the first box spreads. A whole ID put into the second box is cut to that box's first
    // four letters.
    QTest::newRow("into the second box")
        << "paste" << 1 << "らりるれわをんあいうえおかきくけ"
        << QStringList{untouched[0], QStringLiteral("らりるれ"), untouched[2], untouched[3]};
}

// A whole ID put into the first box fills all four, four letters each.
void TestOption::wholeBitCashIdFillsTheFourBoxes()
{
    QFETCH(QString, how);
    QFETCH(int, box);
    QFETCH(QString, input);
    QFETCH(QStringList, boxes);
    OPEN(o, stored(5, 0));
    // Sets a known first box, so the rows that only cut the input have a fixed starting text.
    o.ui.bit[0]->setText(QStringLiteral("らりるれ"));
    QLineEdit* target = o.ui.bit[size_t(box)];
    // Focused with everything selected, so the paste or commit replaces the box's text rather than
    // adding to it.
    target->setFocus();
    target->selectAll();
    if (how == QLatin1String("paste"))
        pasteText(target, input);
    else
        commitText(target, input);
    QStringList shown;
    for (QLineEdit* b : o.ui.bit)
        shown << b->text();
    QCOMPARE(shown, boxes);
    o.ui.btnOK->click();
    // OK stores whatever the four boxes hold, joined by ';'.
    QCOMPARE(o.settings.gBitCash, boxes.join(u';'));
}

// A folder longer than its box shows whole when the mouse rests on it, as typed or copied.
void TestOption::folderPathsShowWholeAsTooltips()
{
    TNaviSettings s = stored(0, 0);
    for (int i = 0; i < DataKindCount; ++i)
        s.Dir(i) = QStringLiteral("/home/member/Documents/My VelmData/とても長いフォルダの名前/") +
                   DataKinds[size_t(i)].code();
    OPEN(o, s);
    // Tooltips show the stored path with native separators.
    for (int i = 0; i < DataKindCount; ++i)
        QCOMPARE(o.ui.dir[size_t(i)]->toolTip(), QDir::toNativeSeparators(s.Dir(i)));
    o.ui.dir[0]->clear();
    // A cleared box has no tooltip, and the tooltip follows typed text as well as btnSame's
    // copies.
    QCOMPARE(o.ui.dir[0]->toolTip(), QString());
    typeText(o.ui.dir[0], QStringLiteral("/data/今年の分"));
    QCOMPARE(o.ui.dir[0]->toolTip(), QDir::toNativeSeparators(QStringLiteral("/data/今年の分")));
    o.ui.btnSame->click();
    for (QLineEdit* edit : o.ui.dir)
        QCOMPARE(edit->toolTip(), QDir::toNativeSeparators(QStringLiteral("/data/今年の分")));
}

// Thirteen folders under one long path: each box shows what tells it from the others, its end,
// until it is edited; the text and the stored value stay whole.
void TestOption::folderBoxesShowTheEndOfTheirPath()
{
    TNaviSettings s = stored(0, 0);
    const QString common = QStringLiteral("/home/member/Documents/My VelmData/とても長いフォルダの名前/");
    for (int i = 0; i < DataKindCount; ++i)
        s.Dir(i) = common + DataKinds[size_t(i)].code();
    // A short path, so the test can check that a path that fits is shown as it is.
    s.Dir(1) = QStringLiteral("/data/hz"); // one that fits
    OPEN(o, s);
    // Exposed and active so that focus changes, and with them the shortened display, actually take
    // effect.
    QVERIFY(QTest::qWaitForWindowExposed(o.dialog.get()));
    o.dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(o.dialog.get()));
    QTest::mouseClick(o.ui.btnPnl[1], Qt::LeftButton); // the page button keeps the keyboard
    QVERIFY(o.ui.pnl[1]->isVisible());
    auto* box = qobject_cast<TFolderLineEdit*>(o.ui.dir[0]);
    QVERIFY(box);
    const QString whole = common + QStringLiteral("hb");
    QCOMPARE(box->text(), whole);
    // Unfocused, a too-long path shows a leading ellipsis (U+2026) and keeps its last part, while
    // text() stays whole.
    QVERIFY2(box->ShownText().startsWith(QChar(0x2026)) && box->ShownText().endsWith(QStringLiteral("/hb")),
             qPrintable(box->ShownText()));
    QVERIFY(box->ShownText().size() < whole.size());
    QCOMPARE(qobject_cast<TFolderLineEdit*>(o.ui.dir[1])->ShownText(), QStringLiteral("/data/hz"));
    // Edited, it is whole; left, it shows its end again.
    box->setFocus();
    // Focus is applied through events, so the test waits for it.
    QTRY_VERIFY(box->hasFocus());
    QCOMPARE(box->ShownText(), whole);
    QTest::keyClick(box, Qt::Key_End);
    typeText(box, QStringLiteral("/new"));
    // Moving focus to another box shortens this one again, now ending with the added text.
    o.ui.dir[2]->setFocus();
    QTRY_VERIFY(!box->hasFocus());
    QVERIFY(box->ShownText().startsWith(QChar(0x2026)) &&
            box->ShownText().endsWith(QStringLiteral("/hb/new")));
    o.ui.btnOK->click();
    QCOMPARE(o.settings.Dir(0), whole + QStringLiteral("/new"));
    // Boxes that were not edited store their whole path, not the shortened display.
    QCOMPARE(o.settings.Dir(3), common + QStringLiteral("ekyu"));
}

void TestOption::folderThatTakesNoFilesIsMarked_data()
{
    // The folder whose case this row tests: a writable folder, a missing one, or a read-only one.
    QTest::addColumn<QString>("folder"); // writable, missing, read-only
    QTest::newRow("writable") << "writable";
    QTest::newRow("not made yet") << "missing";
    QTest::newRow("read-only") << "read-only";
}

// A folder that is there but takes no files gets a mark with the system's reason beside its box,
// when the check off the window's thread answers; OK stays offered and stores it as typed.
void TestOption::folderThatTakesNoFilesIsMarked()
{
    QFETCH(QString, folder);
    QTemporaryDir base;
    QString path = base.filePath(QStringLiteral("files"));
    // The errno the mark should report; 0 means no mark. A folder not made yet is not marked.
    int expected = 0;
    std::unique_ptr<TScratchDisk> disk;
    if (folder == QLatin1String("writable")) {
        QVERIFY(QDir().mkpath(path));
    } else if (folder == QLatin1String("read-only")) {
        // As root, a read-only scratch disk gives EROFS. For anyone else, an owner-only read and
        // execute mode gives EACCES.
        if (::geteuid() == 0) { // permissions do not stop the superuser: a read-only disk does
            disk = std::make_unique<TScratchDisk>(1024 * 1024, true);
            if (!disk->IsMounted())
                QSKIP("running as root where no read-only disk can be mounted: no folder refuses files here");
            path = disk->Path();
            expected = EROFS;
        } else {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner));
            expected = EACCES;
        }
    }
    // Restores write permission so the temporary directory can be removed. It is declared after
    // disk, so it runs before disk and base are destroyed.
    const auto writableAgain = qScopeGuard(
        [path] { QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    TNaviSettings s = stored(0, 0);
    // Folder kind 2, whose row is folder_dir_dkis.
    s.Dir(2) = path;
    OPEN(o, s);
    auto* row = o.dialog->findChild<TFolderEdit*>(QStringLiteral("folder_dir_dkis"));
    QVERIFY(row);
    // The check answers through the checked signal. The test waits up to 5 seconds for it, because
    // the answer comes from another thread.
    QSignalSpy answered(row, &TFolderEdit::checked);
    QVERIFY(answered.wait(5000));
    QCOMPARE(row->Problem(), expected ? TFolderEdit::ProblemText(expected) : QString());
    QCOMPARE(!row->Mark()->isHidden(), expected != 0);
    if (expected) {
        QCOMPARE(row->Mark()->toolTip(), TFolderEdit::ProblemText(expected));
        // The reason is also in the box's accessible description, in SystemErrorText's words.
        QVERIFY(o.ui.dir[2]->accessibleDescription().contains(SystemErrorText(expected)));
        // The other folders are left alone.
        auto* other = o.dialog->findChild<TFolderEdit*>(QStringLiteral("folder_dir_hb"));
        QVERIFY(other && other->Mark()->isHidden());
    }
    // Another folder in the box: the mark goes with the folder it was about.
    if (expected) {
        // Changing the text hides the mark at once, before the new check answers.
        o.ui.dir[2]->setText(base.path());
        QVERIFY(row->Mark()->isHidden());
        QVERIFY(answered.wait(5000));
        QVERIFY(row->Problem().isEmpty());
        // Returning to the refusing folder brings the same problem back once the new check
        // answers.
        o.ui.dir[2]->setText(path);
        QVERIFY(answered.wait(5000));
        QCOMPARE(row->Problem(), TFolderEdit::ProblemText(expected));
    }
    // A marked folder does not block OK, and the path is stored exactly as typed.
    QVERIFY(o.ui.btnOK->isEnabled());
    o.ui.btnOK->click();
    QCOMPARE(o.settings.Dir(2), path);
}

void TestOption::dateLimit_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("click");
    QTest::addColumn<int>("result");
    // 0, 1 and 2 select the three choices. Any other stored value, such as 7 or -1, shows "all"
    // and is stored as 0 on OK.
    QTest::newRow("0") << 0 << QStringLiteral("radDateAll") << QString() << 0;
    QTest::newRow("1") << 1 << QStringLiteral("radDateThisMonth") << QString() << 1;
    QTest::newRow("2") << 2 << QStringLiteral("radDateLastMonth") << QString() << 2;
    QTest::newRow("7") << 7 << QStringLiteral("radDateAll") << QString() << 0;
    QTest::newRow("-1") << -1 << QStringLiteral("radDateAll") << QString() << 0;
    QTest::newRow("0 then this month")
        << 0 << QStringLiteral("radDateAll") << QStringLiteral("radDateThisMonth") << 1;
    QTest::newRow("1 then last month")
        << 1 << QStringLiteral("radDateThisMonth") << QStringLiteral("radDateLastMonth") << 2;
    QTest::newRow("2 then all") << 2 << QStringLiteral("radDateLastMonth") << QStringLiteral("radDateAll")
                                << 0;
}

void TestOption::dateLimit()
{
    QFETCH(int, stored);
    QFETCH(QString, chosen);
    QFETCH(QString, click);
    QFETCH(int, result);
    TNaviSettings s = ::stored(0, 0);
    s.gDateSeigen = stored;
    OPEN(o, s);
    for (QRadioButton* choice : {o.ui.radDateAll, o.ui.radDateThisMonth, o.ui.radDateLastMonth})
        QCOMPARE(choice->isChecked(), choice->objectName() == chosen);
    if (!click.isEmpty()) {
        // Page 3 is shown first so the mouse click lands on a visible button.
        o.ui.btnPnl[2]->click();
        QTest::mouseClick(o.dialog->findChild<QRadioButton*>(click), Qt::LeftButton);
    }
    o.ui.btnOK->click();
    QCOMPARE(o.settings.gDateSeigen, result);
}

void TestOption::overwrite_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("toggle");
    QTest::newRow("on") << true << false;
    QTest::newRow("off") << false << false;
    QTest::newRow("on, turned off") << true << true;
    QTest::newRow("off, turned on") << false << true;
}

void TestOption::overwrite()
{
    QFETCH(bool, stored);
    QFETCH(bool, toggle);
    TNaviSettings s = ::stored(0, 0);
    s.gOverwrite = stored;
    OPEN(o, s);
    QCOMPARE(o.ui.chkOverwrite->isChecked(), stored);
    if (toggle) {
        o.ui.btnPnl[2]->click();
        QTest::mouseClick(o.ui.chkOverwrite, Qt::LeftButton);
    }
    o.ui.btnOK->click();
    // The stored value ends up flipped exactly when the box was clicked.
    QCOMPARE(o.settings.gOverwrite, stored != toggle);
}

// The files at once: shown as stored, kept at OK, 1 to 8 only.
void TestOption::parallelFiles()
{
    TNaviSettings s = ::stored(0, 0);
    s.gParallel = 6;
    {
        OPEN(o, s);
        auto* spin = o.dialog->findChild<QSpinBox*>(QStringLiteral("spnParallel"));
        QVERIFY(spin);
        QCOMPARE(spin->value(), 6);
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 8);
        o.ui.btnPnl[2]->click();
        spin->setFocus();
        // Two steps down from 6 gives 4.
        QTest::keyClick(spin, Qt::Key_Down);
        QTest::keyClick(spin, Qt::Key_Down);
        o.ui.btnOK->click();
        QCOMPARE(o.settings.gParallel, 4);
    }
    {
        OPEN(o, s);
        auto* spin = o.dialog->findChild<QSpinBox*>(QStringLiteral("spnParallel"));
        // Cancel discards the spin box value, so the record keeps 6.
        spin->setValue(1);
        o.ui.btnCancel->click();
        QCOMPARE(o.settings.gParallel, 6);
    }
}

// The one-step run is a setting; the daily fetch shows the timer that is installed, its time
// editable only while it is ticked, and what OK confirms is for the window to install.
void TestOption::automaticFetches_data()
{
    QTest::addColumn<bool>("autoNew");    // stored
    // The daily timer's time as the main window passes it in. An invalid QTime means no timer is
    // installed.
    QTest::addColumn<QTime>("installed"); // the timer's time; invalid: none
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("typed"); // into the time box afterwards, "" nothing
    QTest::addColumn<bool>("autoNewAfter");
    QTest::addColumn<QTime>("dailyAfter");
    const QStringList none, autoNew{QStringLiteral("chkAutoNew")}, daily{QStringLiteral("chkDaily")};
    // Without an installed timer the time box shows 06:00. Ticking chkDaily without typing
    // confirms that time.
    QTest::newRow("off, left alone") << false << QTime() << none << "" << false << QTime();
    QTest::newRow("one-step on, left alone") << true << QTime() << none << "" << true << QTime();
    QTest::newRow("one-step turned on") << false << QTime() << autoNew << "" << true << QTime();
    QTest::newRow("one-step turned off") << true << QTime() << autoNew << "" << false << QTime();
    QTest::newRow("installed, left alone") << false << QTime(5, 45) << none << "" << false << QTime(5, 45);
    QTest::newRow("daily turned on at 06:00") << false << QTime() << daily << "" << false << QTime(6, 0);
    QTest::newRow("daily turned on at a typed time")
        << true << QTime() << daily << "22:30" << true << QTime(22, 30);
    QTest::newRow("installed, moved") << false << QTime(5, 45) << none << "07:05" << false << QTime(7, 5);
    // Clicking chkDaily again keeps the time box's value, so the installed 23:59 comes back in the
    // last row.
    QTest::newRow("installed, turned off") << false << QTime(5, 45) << daily << "" << false << QTime();
    QTest::newRow("turned off and on again")
        << false << QTime(23, 59) << daily + daily << "" << false << QTime(23, 59);
}

void TestOption::automaticFetches()
{
    QFETCH(bool, autoNew);
    QFETCH(QTime, installed);
    QFETCH(QStringList, clicks);
    QFETCH(QString, typed);
    QFETCH(bool, autoNewAfter);
    QFETCH(QTime, dailyAfter);
    TNaviSettings s = ::stored(0, 0);
    s.gAutoNew = autoNew;
    OPEN(o, s);
    // Called after opening, as the main window does. The tests expect the checkbox, the time box
    // and its enabled state to follow it.
    o.dialog->SetDailyTime(installed);
    QTimeEdit* time = o.ui.edtDailyTime;
    QCOMPARE(o.ui.chkAutoNew->isChecked(), autoNew);
    QCOMPARE(o.ui.chkDaily->isChecked(), installed.isValid());
    QCOMPARE(time->isEnabled(), installed.isValid());
    QCOMPARE(time->time(), installed.isValid() ? installed : QTime(6, 0));
    QCOMPARE(time->displayFormat(), QStringLiteral("HH:mm"));
    QCOMPARE(time->text(), (installed.isValid() ? installed : QTime(6, 0)).toString(QStringLiteral("HH:mm")));

    o.ui.btnPnl[2]->click();
    for (const QString& name : clicks) {
        QTest::mouseClick(o.dialog->findChild<QCheckBox*>(name), Qt::LeftButton);
        // After each click, the time box is editable exactly while chkDaily is ticked.
        QCOMPARE(time->isEnabled(), o.ui.chkDaily->isChecked());
    }
    if (!typed.isEmpty()) {
        QVERIFY(time->isEnabled());
        time->setFocus();
        // "22:30" is typed as "22" into the hour section and "30", from index 3 on, into the
        // minute section.
        time->setSelectedSection(QDateTimeEdit::HourSection);
        QTest::keyClicks(time, typed.left(2));
        time->setSelectedSection(QDateTimeEdit::MinuteSection);
        QTest::keyClicks(time, typed.mid(3));
        QCOMPARE(time->text(), typed);
    }
    o.ui.btnOK->click();
    QCOMPARE(o.settings.gAutoNew, autoNewAfter);
    // After OK, DailyTime is valid only while chkDaily is ticked, with seconds 0. An invalid QTime
    // reports second() as -1.
    QCOMPARE(o.dialog->DailyTime(), dailyAfter);
    QCOMPARE(o.dialog->DailyTime().second(), dailyAfter.isValid() ? 0 : -1);
}

void TestOption::sameFolderForAll_data()
{
    QTest::addColumn<QString>("first");
    QTest::newRow("empty") << QString();
    QTest::newRow("folder") << QStringLiteral("/srv/レース/data");
}

void TestOption::sameFolderForAll()
{
    QFETCH(QString, first);
    OPEN(o, stored(0, 0));
    const TNaviSettings before = o.settings;
    o.ui.btnPnl[1]->click();
    o.ui.dir[0]->setText(first);
    // btnSame copies the first box into every box, an empty one included.
    QTest::mouseClick(o.ui.btnSame, Qt::LeftButton);
    for (QLineEdit* edit : o.ui.dir)
        QCOMPARE(edit->text(), first);
    // Only the edits change; the record waits for OK.
    QCOMPARE(differences(o.settings, before), QStringList());
    QCOMPARE(o.ui.txtUserName->text(), before.gUserName);
    o.ui.btnOK->click();
    for (int i = 0; i < DataKindCount; ++i)
        QCOMPARE(o.settings.Dir(i), first);
}

void TestOption::textBoxMenuIsJapanese()
{
    // Installs the Qt translations for the whole process, so later tests see translated built-in
    // texts as well.
    InstallQtTranslations(*qApp);
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    QVERIFY2(texts.size() >= 5, qPrintable(texts.join(QLatin1Char('|'))));
    // The first entry must start with undo in Japanese and some entry with paste; entry texts may
    // carry shortcuts after them.
    QVERIFY2(texts.first().startsWith(QStringLiteral("元に戻す")), qPrintable(texts.join(QLatin1Char('|'))));
    QVERIFY2(std::any_of(texts.begin(), texts.end(),
                         [](const QString& t) { return t.startsWith(QStringLiteral("貼り付け")); }),
             qPrintable(texts.join(QLatin1Char('|'))));
}

void TestOption::browseFolder_data()
{
    QTest::addColumn<bool>("accept");
    // Text put into the folder box relative to the temporary root. The "not made yet" row points
    // at a path that does not exist under it.
    QTest::addColumn<QString>("inBox"); // below the temporary root; "" is the root itself
    QTest::newRow("folder chosen") << true << QString();
    QTest::newRow("picker cancelled") << false << QString();
    QTest::newRow("folder not made yet") << false << QStringLiteral("My VelmData/kd/");
}

void TestOption::browseFolder()
{
    QFETCH(bool, accept);
    QFETCH(QString, inBox);
    InstallQtTranslations(*qApp);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("kd")));
    const QString chosen = QDir(root.path()).filePath(QStringLiteral("kd"));

    OPEN(o, stored(0, 0));
    o.ui.btnPnl[1]->click();
    // Index 11 in DataKinds order; the next line checks that it is dir_kd.
    QLineEdit* edit = o.ui.dir[11]; // dir_kd
    QCOMPARE(edit->objectName(), QStringLiteral("dir_kd"));
    const QString boxText =
        QDir::toNativeSeparators(inBox.isEmpty() ? root.path() : QDir(root.path()).filePath(inBox));
    edit->setText(boxText);
    auto* browse = o.dialog->findChild<QToolButton*>(QStringLiteral("browse_dir_kd"));
    QVERIFY(browse);

    QString startFolder;
    QStringList buttonTexts;
    bool pickerSeen = false;
    QTimer poll;
    // The click blocks in the picker's modal loop, so a 20 ms timer looks for the active modal
    // QFileDialog. It records where the picker opened and its button texts, then accepts or
    // rejects it.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!picker)
            return;
        poll.stop();
        pickerSeen = true;
        startFolder = picker->directory().absolutePath();
        for (QAbstractButton* button : picker->findChildren<QAbstractButton*>())
            buttonTexts << button->text();
        if (accept) {
            picker->setDirectory(chosen);
            // Calls the dialog's accept slot by name through the meta-object system, queued from
            // the timer inside the modal loop.
            QMetaObject::invokeMethod(picker, "accept");
        } else {
            picker->reject();
        }
    });
    poll.start(20);
    // init fails on any warning, so the one warning the offscreen platform gives for the picker is
    // declared as expected.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support propagateSizeHints()");
    QTest::mouseClick(browse, Qt::LeftButton);
    poll.stop();

    QVERIFY(pickerSeen);
    // it opens at the folder in the box, or the nearest one above it that is there
    QCOMPARE(QDir(startFolder), QDir(root.path()));
    // and speaks Japanese
    QVERIFY2(buttonTexts.contains(QStringLiteral("キャンセル")),
             qPrintable(buttonTexts.join(QLatin1Char('|'))));
    // Only an accepted choice replaces the box's text; cancelling leaves it as it was.
    QCOMPARE(QDir(edit->text()), QDir(accept ? chosen : boxText));
    o.ui.btnOK->click();
    // gDir_kd is the folder kind the box edits.
    QCOMPARE(o.settings.gDir_kd, edit->text());
}

void TestOption::okStoresEverything()
{
    OPEN(o, stored(0, 0));
    pick(o.ui.cmbProvider, 2);
    pick(o.ui.cmbCourse, 2);
    o.ui.txtUserName->setText(QStringLiteral("so-net-user"));
    // A ';' in the password is stored as it is.
    o.ui.txtPass->setText(QStringLiteral("pa;ss"));
    for (int i = 0; i < DataKindCount; ++i)
        o.ui.dir[size_t(i)]->setText(QStringLiteral("/folders/%1").arg(i));
    o.ui.radDateLastMonth->setChecked(true);
    o.ui.chkOverwrite->setChecked(false);
    const TNaviSettings before = o.settings;

    o.ui.btnOK->click();
    QCOMPARE(o.dialog->result(), int(QDialog::Accepted));
    QVERIFY(!o.dialog->isVisible());
    QCOMPARE(o.settings.gProvider, 2);
    QCOMPARE(o.settings.gCourse, 2);
    QCOMPARE(o.settings.gUserName, QStringLiteral("so-net-user"));
    QCOMPARE(o.settings.gPass, QStringLiteral("pa;ss"));
    // Provider 2 does not use the four boxes, so their stored value comes back unchanged.
    QCOMPARE(o.settings.gBitCash, kHiraganaId);
    for (int i = 0; i < DataKindCount; ++i)
        QCOMPARE(o.settings.Dir(i), QStringLiteral("/folders/%1").arg(i));
    QCOMPARE(o.settings.gDateSeigen, 2);
    QCOMPARE(o.settings.gOverwrite, false);
    // Not the dialog's to change.
    QCOMPARE(o.settings.gNewData, before.gNewData);
    QCOMPARE(o.settings.gDataDir, before.gDataDir);
}

void TestOption::okStoresHiddenAndDisabledValues_data()
{
    QTest::addColumn<int>("provider");
    QTest::newRow("BitCash: ID and password hidden") << 5;
    QTest::newRow("BIGLOBE: BitCash boxes hidden") << 0;
    QTest::newRow("WebMoney: ID and password disabled") << 4;
}

void TestOption::okStoresHiddenAndDisabledValues()
{
    QFETCH(int, provider);
    // Course 1 is stored, so OK is enabled for every provider in the rows.
    OPEN(o, stored(provider, 1));
    // Hidden or disabled boxes still write their values back, unchanged.
    o.ui.btnOK->click();
    QCOMPARE(o.settings.gUserName, QStringLiteral("member01"));
    QCOMPARE(o.settings.gPass, QStringLiteral("secret"));
    QCOMPARE(o.settings.gBitCash, kHiraganaId);
    QCOMPARE(o.settings.gProvider, provider);
}

void TestOption::okSelectsProviderCourse()
{
    OPEN(o, stored(-1, -1));
    // A fresh catalogue has all six entries empty.
    QCOMPARE(currentEntries(o.catalogue), QStringList(6));
    pick(o.ui.cmbProvider, 2);
    pick(o.ui.cmbCourse, 2);
    // Picking in the lists does not touch the catalogue; only OK selects.
    QCOMPARE(currentEntries(o.catalogue), QStringList(6)); // not before OK
    o.ui.btnOK->click();

    TProviderCatalogue expected = initialised();
    expected.SelectProviderCourse(2, 2);
    // Checks that the selection really fills the entries, so the comparison below cannot pass on
    // two empty lists.
    QVERIFY(!expected.gLoginPage.isEmpty());
    QCOMPARE(currentEntries(o.catalogue), currentEntries(expected));
}

void TestOption::enterConfirmsOnlyWhenOkIsEnabled()
{
    OPEN(o, stored(-1, -1));
    // With no provider OK is disabled, so Return in a text box does not accept.
    QTest::keyClick(o.ui.txtUserName, Qt::Key_Return);
    QVERIFY(o.dialog->isVisible());
    QCOMPARE(o.settings.gProvider, -1);
    pick(o.ui.cmbProvider, 1);
    pick(o.ui.cmbCourse, 0);
    // Once OK is enabled, Return in a line edit triggers the default button.
    QTest::keyClick(o.ui.txtUserName, Qt::Key_Return);
    QCOMPARE(o.dialog->result(), int(QDialog::Accepted));
    QCOMPARE(o.settings.gProvider, 1);
    QCOMPARE(o.settings.gCourse, 0);
}

void TestOption::cancelLeavesRecord_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("キャンセル") << false;
    QTest::newRow("Escape") << true;
}

void TestOption::cancelLeavesRecord()
{
    QFETCH(bool, escape);
    TNaviSettings s = stored(0, 0);
    s.gBitCash = QStringLiteral("a;b"); // would come back as ";;;" from OK
    OPEN(o, s);
    // Gives the catalogue a selection, to show that cancel changes it neither way.
    o.catalogue.SelectProviderCourse(0, 0);
    const QStringList entries = currentEntries(o.catalogue);

    // Touches every page: provider, course, texts, BitCash box, folders through btnSame, date,
    // overwrite and both automatic fetches.
    pick(o.ui.cmbProvider, 5);
    pick(o.ui.cmbCourse, 2);
    o.ui.txtUserName->setText(QStringLiteral("other"));
    o.ui.txtPass->setText(QStringLiteral("other"));
    typeText(o.ui.bit[0], QStringLiteral("なにぬね"));
    o.ui.btnPnl[1]->click();
    o.ui.dir[0]->setText(QString());
    o.ui.btnSame->click();
    o.ui.btnPnl[2]->click();
    o.ui.radDateThisMonth->click();
    o.ui.chkOverwrite->click();
    o.ui.chkAutoNew->click();
    o.ui.chkDaily->click();

    if (escape)
        QTest::keyClick(o.dialog.get(), Qt::Key_Escape);
    else
        QTest::mouseClick(o.ui.btnCancel, Qt::LeftButton);
    QCOMPARE(o.dialog->result(), int(QDialog::Rejected));
    QVERIFY(!o.dialog->isVisible());
    // Every field compared by differences, including gBitCash "a;b", must match the record the
    // dialog opened on.
    QCOMPARE(differences(o.settings, s), QStringList());
    QCOMPARE(currentEntries(o.catalogue), entries);
    // Although chkDaily was ticked, cancelling leaves DailyTime invalid.
    QCOMPARE(o.dialog->DailyTime(), QTime()); // nothing for the window to schedule
}

void TestOption::pageButtons_data()
{
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("page");
    QTest::newRow("none") << QList<int>{} << 0;
    QTest::newRow("2") << QList<int>{1} << 1;
    QTest::newRow("3") << QList<int>{2} << 2;
    QTest::newRow("2, 3, 1") << QList<int>{1, 2, 0} << 0;
    QTest::newRow("1 again") << QList<int>{0} << 0;
    // Clicking the current page's button again keeps that page up.
    QTest::newRow("3 twice") << QList<int>{2, 2} << 2;
}

void TestOption::pageButtons()
{
    QFETCH(QList<int>, clicks);
    QFETCH(int, page);
    OPEN(o, stored(0, 0));
    for (int button : clicks)
        QTest::mouseClick(o.ui.btnPnl[size_t(button)], Qt::LeftButton);
    // The page buttons behave as one exclusive group: only the shown page's button is checked.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(o.ui.pnl[size_t(i)]->isVisible(), i == page);
        QCOMPARE(o.ui.btnPnl[size_t(i)]->isChecked(), i == page);
    }
}

// TestOption is declared in this source file, so its meta-object code is generated from the file
// and included at its end.
VELMIRA_TEST_MAIN(TestOption)
#include "tst_option.moc"
