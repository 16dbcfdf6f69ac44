/*
 * Qt Test cases for the start page (TfraStart), each run against a fresh page built in init from
 * the fixture's own TNaviSettings and destroyed in cleanup. Tests drive the page with real mouse
 * and key events and with direct calls that copy the main window's start-up sequence in startUp.
 * They check captions, layout, tab order, the rule tying mode and format to which kind toggles are
 * enabled, the round trip of stored down states, hover fading, and the last-run line. In a
 * TStartButtons array, slots 0 and 1 hold the mode pair and each kind toggle's slot equals its
 * position in TwoStateNames.
 */
#include "TestMain.h"
#include "TestSupport.h"
#include "app/VelmiraApplication.h"
#include "session/RunHistory.h"
#include "settings/NaviSettings.h"
#include "settings/SettingsStore.h"
#include "ui/StartButton.h"
#include "ui/uniStart.h"
#include "util/Clock.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <ctime>
#include <memory>

namespace {
// The seventeen two-state buttons in the order the page refreshes them.
const QStringList TwoStateNames = {
    QStringLiteral("radAll"),     QStringLiteral("radSelect"),  QStringLiteral("chk_hb"),
    QStringLiteral("chk_hz"),     QStringLiteral("chk_dkis"),   QStringLiteral("chk_ekyu"),
    QStringLiteral("chk_fket"),   QStringLiteral("chk_fket5"),  QStringLiteral("chk_gsyu"),
    QStringLiteral("chk_nd"),     QStringLiteral("chk_jb"),     QStringLiteral("chk_mb"),
    QStringLiteral("chk_ib"),     QStringLiteral("chk_kd"),     QStringLiteral("chk_lb"),
    QStringLiteral("radNewData"), QStringLiteral("radOldData"),
};

// Skips the mode pair at positions 0 and 1 and takes the next DataKindCount names, which are the
// kind toggles that follow it in TwoStateNames.
QStringList toggleNames()
{
    return TwoStateNames.mid(2, DataKindCount);
}

// Builds a state array with exactly one mode slot set and each listed kind code down at slot 2
// plus its DataKindIndex; e.g. buttonsWith(true, {"hb"}) sets slot 1 and the slot of chk_hb. A
// code listed twice sets the same slot twice.
TStartButtons buttonsWith(bool selectMode, const QStringList& downKinds)
{
    // Value-initialisation leaves every slot false, so slots not named below stay up.
    TStartButtons states{};
    states[0] = !selectMode;
    states[1] = selectMode;
    for (const QString& code : downKinds)
        states[size_t(2 + DataKindIndex(code))] = true;
    return states;
}
} // namespace

// Fixture shared by every test slot; the private helpers all go through page, which init replaces
// before each test.
class TestStart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void designTimeState();
    void firstStart();
    void captions_data();
    void captions();
    void groupBoxTitles();
    void pageLayout();
    void toggleGrid_data();
    void toggleGrid();
    void tabOrder_data();
    void tabOrder();

    void pairsAreExclusive_data();
    void pairsAreExclusive();
    void togglesAreIndependent();
    void modeAndFormatRule_data();
    void modeAndFormatRule();
    void oldFormatReleasesFiveGenerationsOnly();
    void newFormatEnablesButLeavesUp();
    void oldFormatInAllModeKeepsDisabled();
    void modeSwitchKeepsSelection();
    void selectionSurvivesRestart();
    void undoReleasesEveryToggle();
    void restoredOldFormatKeepsFiveGenerationsDown();
    void formatHandlersWriteSetting();

    void downStatesRoundTrip_data();
    void downStatesRoundTrip();
    void modePairSetInStoredOrder_data();
    void modePairSetInStoredOrder();
    void settingStatesRunsNoHandler();
    void anyKindDown_data();
    void anyKindDown();

    void hoverFadesInAndOut();
    void disabledButtonShowsNoHover();
    void refreshClearsHoverOfUpButtons_data();
    void refreshClearsHoverOfUpButtons();

    void lastRunOverTheHeader();

private:
    QPushButton* button(const QString& name) const;
    TStartButton* startButton(const QString& name) const;
    void startUp(const TStartButtons& states, bool newData);
    void click(const QString& name);
    void chooseOldFormat();
    bool webStyle() const;

    // The page's handlers write gNewData into this object, as the format tests read it back here.
    // It must therefore outlive page, and init resets it before building the page.
    TNaviSettings settings;
    // Owned here and replaced mid-test where a restart is simulated; assigning a new page destroys
    // the old one first.
    std::unique_ptr<TfraStart> page;
};

void TestStart::initTestCase()
{
    // The program's font, style and style sheet, so the layout checks see what the member sees.
    ApplyVelmiraLook(*qApp);
}

void TestStart::init()
{
    // Any Qt warning at all during a test, such as a failed connection or a style sheet warning,
    // fails that test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    // A fresh settings object, so a gNewData written by an earlier test cannot leak in;
    // designTimeState expects it true on a new object.
    settings = TNaviSettings{};
    page = std::make_unique<TfraStart>(settings);
    // Checks up front that every named button exists, because button(name) is dereferenced later
    // without a check.
    for (const QString& name : TwoStateNames + QStringList{QStringLiteral("btnUndo")})
        QVERIFY2(page->findChild<QPushButton*>(name), qPrintable(name));
    page->show();
    // Mouse events and geometry checks need the page actually on screen.
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    // A pointer left where an earlier test put it would produce no enter event on the new page.
    QTest::mouseMove(page.get(), QPoint(2, page->height() - 2));
}

void TestStart::cleanup()
{
    // Destroys the page before the next init builds another from the same settings member.
    page.reset();
}

QPushButton* TestStart::button(const QString& name) const
{
    // Searches all descendants, so buttons inside the group boxes are found by name too.
    return page->findChild<QPushButton*>(name);
}

TStartButton* TestStart::startButton(const QString& name) const
{
    // qobject_cast gives null when the button is a plain QPushButton; captions uses that to check
    // the two-state buttons' class.
    return qobject_cast<TStartButton*>(button(name));
}

// What the main window does after loading the settings.
void TestStart::startUp(const TStartButtons& states, bool newData)
{
    // Written first, as the main window does, because the handlers and checks that follow compare
    // against it.
    settings.gNewData = newData;
    // Only sets checked states; settingStatesRunsNoHandler shows this applies no enabling rule.
    page->SetDownStates(states);
    // Sets the format pair without running its handlers, so a down chk_fket5 stays down even for
    // the old format.
    page->SetFormatButtons(newData);
    // Runs the mode handler whichever mode is down, so the enabling rule is applied once; in all
    // mode the toggles stay disabled.
    page->radSelectClick();
    // Clears the hover state of buttons that are up, as refreshClearsHoverOfUpButtons checks.
    page->RefreshStartButtons();
}

void TestStart::click(const QString& name)
{
    // A real mouse click; on a disabled button it does nothing, which
    // oldFormatReleasesFiveGenerationsOnly relies on.
    QTest::mouseClick(button(name), Qt::LeftButton);
}

void TestStart::chooseOldFormat()
{
    click(QStringLiteral("radOldData"));
}

bool TestStart::webStyle() const
{
    // A dynamic property on btnUndo; a missing property counts as false.
    const QVariant value = Widget<QPushButton>(*page, "btnUndo")->property("webStyle");
    return value.isValid() && value.toBool();
}

// The page as built, before startUp: it differs from firstStart only in webStyle, which is true
// until the mode rule first runs.
void TestStart::designTimeState()
{
    QVERIFY(Widget<QPushButton>(*page, "radAll")->isChecked());
    QVERIFY(!Widget<QPushButton>(*page, "radSelect")->isChecked());
    QVERIFY(Widget<QPushButton>(*page, "radNewData")->isChecked());
    QVERIFY(!Widget<QPushButton>(*page, "radOldData")->isChecked());
    for (const QString& name : toggleNames()) {
        QVERIFY2(!button(name)->isChecked(), qPrintable(name));
        QVERIFY2(!button(name)->isEnabled(), qPrintable(name));
    }
    QVERIFY(!Widget<QPushButton>(*page, "btnUndo")->isEnabled());
    QVERIFY(webStyle());
    QVERIFY(settings.gNewData);
}

// Defaults give all-latest mode with no kind down; running the mode rule in all mode turns
// webStyle off and keeps every toggle disabled.
void TestStart::firstStart()
{
    startUp(DefaultStartButtons(), true);
    QVERIFY(Widget<QPushButton>(*page, "radAll")->isChecked());
    QVERIFY(!Widget<QPushButton>(*page, "radSelect")->isChecked());
    QVERIFY(Widget<QPushButton>(*page, "radNewData")->isChecked());
    QVERIFY(!Widget<QPushButton>(*page, "radOldData")->isChecked());
    for (const QString& name : toggleNames()) {
        QVERIFY2(!button(name)->isChecked(), qPrintable(name));
        QVERIFY2(!button(name)->isEnabled(), qPrintable(name));
    }
    QVERIFY(!Widget<QPushButton>(*page, "btnUndo")->isEnabled());
    QVERIFY(!webStyle());
    QVERIFY(!page->AnyKindDown());
    // The stored defaults come back unchanged after the start-up sequence.
    QCOMPARE(page->DownStates(), DefaultStartButtons());
}

// Rows in TwoStateNames order plus btnUndo; twoState says both whether the button is checkable and
// whether it must be a TStartButton.
void TestStart::captions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("styleClass");
    QTest::addColumn<bool>("twoState");

    // Captions are UTF-8 literals, so they go through fromUtf8, while object names and style
    // classes are plain Latin-1.
    const auto row = [](const char* name, const char* caption, const char* styleClass, bool twoState) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(caption)
                            << QString::fromLatin1(styleClass) << twoState;
    };
    row("radAll", "最新データをすべてダウンロードする", "modeButton", true);
    row("radSelect", "データ種別を選択してダウンロードする", "modeButton", true);
    row("chk_hb", "出馬表+競走馬", "kindToggle", true);
    row("chk_hz", "出馬表+競走馬(日曜重賞付)", "kindToggle", true);
    row("chk_dkis", "騎手", "kindToggle", true);
    row("chk_ekyu", "厩舎(調教師)", "kindToggle", true);
    row("chk_fket", "3代血統図", "kindToggle", true);
    row("chk_fket5", "5代血統図", "kindToggle", true);
    row("chk_gsyu", "種牡馬", "kindToggle", true);
    row("chk_nd", "特別登録出走予定馬", "kindToggle", true);
    row("chk_jb", "予想オッズ", "kindToggle", true);
    row("chk_mb", "コメント(出馬用)", "kindToggle", true);
    row("chk_ib", "成績+競走馬", "kindToggle", true);
    row("chk_kd", "確定オッズ", "kindToggle", true);
    row("chk_lb", "コメント(成績用)", "kindToggle", true);
    row("radNewData", "新データ(RV3形式)", "formatButton", true);
    row("radOldData", "旧データ(RV2形式)", "formatButton", true);
    row("btnUndo", "すべてオフの状態に戻す", "linkButton", false);
}

void TestStart::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, styleClass);
    QFETCH(bool, twoState);

    const QPushButton* b = button(name);
    QCOMPARE(b->text(), caption);
    // The accessible name must equal the visible caption.
    QCOMPARE(b->accessibleName(), caption);
    // The style class is read from the dynamic "class" property.
    QCOMPARE(b->property("class").toString(), styleClass);
    QCOMPARE(b->isCheckable(), twoState);
    // Masks the policy, so both TabFocus and StrongFocus pass.
    QCOMPARE(b->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    if (twoState)
        QVERIFY(startButton(name));
}

void TestStart::groupBoxTitles()
{
    // This title uses full-width parentheses and the format title ASCII ones; the comparison is
    // exact, so both must match character for character.
    const QString kindTitle =
        QString::fromUtf8("データ種別（必要なデータのボタンを押した状態にしてください）");
    const QString formatTitle = QString::fromUtf8("データ形式(必要な形式を選択してください)");
    QStringList titles;
    for (const QGroupBox* box : page->findChildren<QGroupBox*>())
        titles << box->title();
    // Sorting both lists makes the check independent of findChildren order while still requiring
    // exactly these two boxes.
    titles.sort();
    QStringList expected = {kindTitle, formatTitle};
    expected.sort();
    QCOMPARE(titles, expected);

    // The toggles and btnUndo stand in the kind box, the format pair in the format box.
    const auto titleOf = [](const QWidget* w) {
        const auto* box = qobject_cast<const QGroupBox*>(w->parentWidget());
        // A widget whose parent is not a group box yields an empty title.
        return box ? box->title() : QString();
    };
    for (const QString& name : toggleNames() + QStringList{QStringLiteral("btnUndo")})
        QCOMPARE(titleOf(button(name)), kindTitle);
    QCOMPARE(titleOf(Widget<QPushButton>(*page, "radNewData")), formatTitle);
    QCOMPARE(titleOf(Widget<QPushButton>(*page, "radOldData")), formatTitle);
    // The mode pair stands directly on the page, outside both boxes.
    QCOMPARE(titleOf(Widget<QPushButton>(*page, "radAll")), QString());
}

void TestStart::pageLayout()
{
    // Maps a widget's rectangle into page coordinates, so widgets in different boxes can be
    // compared.
    const auto rectIn = [this](const QWidget* w) { return QRect(w->mapTo(page.get(), QPoint()), w->size()); };
    // Fixed page size; the header spans its full width.
    QCOMPARE(page->size(), QSize(834, 596));

    const auto* header = page->findChild<QLabel*>(QStringLiteral("imgHeader"));
    QVERIFY(header);
    QCOMPARE(rectIn(header), QRect(0, 0, 834, 64));

    const QRect all = rectIn(Widget<QPushButton>(*page, "radAll"));
    const QRect select = rectIn(Widget<QPushButton>(*page, "radSelect"));
    QCOMPARE(all.size(), QSize(300, 49));
    QCOMPARE(select.size(), QSize(300, 49));
    QCOMPARE(all.top(), select.top());
    QVERIFY(all.right() < select.left());
    QVERIFY(all.top() > rectIn(header).bottom());

    const QRect kindBox =
        rectIn(Widget<QPushButton>(*page, QStringLiteral("chk_") + DataKinds[0].code())->parentWidget());
    const QRect formatBox = rectIn(Widget<QPushButton>(*page, "radNewData")->parentWidget());
    // Vertical order: mode pair, then kind box, then format box, each below the last.
    QVERIFY(kindBox.top() > all.bottom());
    QVERIFY(formatBox.top() > kindBox.bottom());
    QVERIFY(page->rect().contains(formatBox));

    const QRect newData = rectIn(Widget<QPushButton>(*page, "radNewData"));
    const QRect oldData = rectIn(Widget<QPushButton>(*page, "radOldData"));
    QCOMPARE(newData.top(), oldData.top());
    QCOMPARE(newData.size(), oldData.size());
    QVERIFY(newData.right() < oldData.left());
    QVERIFY(formatBox.contains(newData) && formatBox.contains(oldData));

    // Nothing overlaps and everything stays inside its box and the page.
    QList<QPushButton*> all17 = page->findChildren<QPushButton*>();
    for (int i = 0; i < all17.size(); ++i) {
        QVERIFY(page->rect().contains(rectIn(all17[i])));
        // geometry() is in parent coordinates, so comparing it with the parent's rect checks that
        // each button stays inside its box.
        QVERIFY(all17[i]->parentWidget()->rect().contains(all17[i]->geometry()));
        // Starting j after i compares each pair once.
        for (int j = i + 1; j < all17.size(); ++j)
            QVERIFY2(!rectIn(all17[i]).intersects(rectIn(all17[j])),
                     qPrintable(all17[i]->objectName() + QLatin1Char(' ') + all17[j]->objectName()));
    }
}

// Columns and rows count from 1. btnUndo sits in column 3, row 5, and chk_gsyu ends column 1, so
// grid order differs from TwoStateNames order.
void TestStart::toggleGrid_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    const auto row = [](const char* name, int column, int r) {
        QTest::newRow(name) << QString::fromLatin1(name) << column << r;
    };
    row("chk_hb", 1, 1);
    row("chk_hz", 1, 2);
    row("chk_dkis", 1, 3);
    row("chk_ekyu", 1, 4);
    row("chk_gsyu", 1, 5);
    row("chk_fket", 2, 1);
    row("chk_fket5", 2, 2);
    row("chk_nd", 2, 3);
    row("chk_jb", 2, 4);
    row("chk_mb", 2, 5);
    row("chk_ib", 3, 1);
    row("chk_kd", 3, 2);
    row("chk_lb", 3, 3);
    row("btnUndo", 3, 5);
}

void TestStart::toggleGrid()
{
    QFETCH(QString, name);
    QFETCH(int, column);
    QFETCH(int, row);

    // The first row of each column fixes the column's left edge and the grid's top.
    const QStringList columnHeads = {QStringLiteral("chk_hb"), QStringLiteral("chk_fket"),
                                     QStringLiteral("chk_ib")};
    // Every position is measured against the head of its column.
    const QWidget* head = button(columnHeads.at(column - 1));
    const QWidget* b = button(name);
    QCOMPARE(b->parentWidget(), head->parentWidget());
    QCOMPARE(b->size(), QSize(177, 30));
    QCOMPARE(b->x(), head->x());
    // Rows are 57 pixels apart; e.g. chk_dkis in row 3 must sit 2 * 57 = 114 pixels below chk_hb.
    QCOMPARE(b->y(), head->y() + (row - 1) * 57);

    // The three columns stand left to right, apart, and share their rows.
    for (int c = 1; c < 3; ++c) {
        const QWidget* left = button(columnHeads.at(c - 1));
        const QWidget* right = button(columnHeads.at(c));
        QVERIFY(left->geometry().right() < right->x());
        QCOMPARE(left->y(), right->y());
    }
}

// In all mode the disabled toggles and btnUndo take no focus, so Tab goes straight from radSelect
// to the format pair. In select mode focus walks the grid column by column, so chk_gsyu comes
// before chk_fket.
void TestStart::tabOrder_data()
{
    QTest::addColumn<bool>("selectMode");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("all latest") << false
                                << QStringList{QStringLiteral("radAll"), QStringLiteral("radSelect"),
                                               QStringLiteral("radNewData"), QStringLiteral("radOldData")};
    QStringList select = {QStringLiteral("radAll"), QStringLiteral("radSelect")};
    for (const char* name :
         {"chk_hb", "chk_hz", "chk_dkis", "chk_ekyu", "chk_gsyu", "chk_fket", "chk_fket5", "chk_nd", "chk_jb",
          "chk_mb", "chk_ib", "chk_kd", "chk_lb", "btnUndo", "radNewData", "radOldData"})
        select << QString::fromLatin1(name);
    QTest::newRow("select") << true << select;
}

void TestStart::tabOrder()
{
    QFETCH(bool, selectMode);
    QFETCH(QStringList, order);

    // No kinds down; only the mode decides which toggles can take focus.
    startUp(buttonsWith(selectMode, {}), true);
    page->activateWindow();
    // Keyboard focus and Tab handling need the page to be the active window.
    QVERIFY(QTest::qWaitForWindowActive(page.get()));
    Widget<QPushButton>(*page, "radAll")->setFocus(Qt::TabFocusReason);
    // Records the starting widget, then presses Tab once for each remaining entry.
    QStringList visited = {QApplication::focusWidget()->objectName()};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);
    // Space presses the focused button as a click would.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(Widget<QPushButton>(*page, "radOldData")->isChecked());
}

void TestStart::pairsAreExclusive_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("mode") << QStringLiteral("radAll") << QStringLiteral("radSelect");
    QTest::newRow("format") << QStringLiteral("radNewData") << QStringLiteral("radOldData");
}

// The pair behaves as an exclusive group: clicking the button that is down leaves it down, and
// clicking the other one moves the down state across.
void TestStart::pairsAreExclusive()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    // Starts from all-latest mode and the new format, so first is already down.
    startUp(DefaultStartButtons(), true);

    click(first); // the down one cannot be released
    QVERIFY(button(first)->isChecked());
    QVERIFY(!button(second)->isChecked());
    click(second);
    QVERIFY(!button(first)->isChecked());
    QVERIFY(button(second)->isChecked());
    click(second);
    QVERIFY(button(second)->isChecked());
    click(first);
    QVERIFY(button(first)->isChecked());
    QVERIFY(!button(second)->isChecked());
}

void TestStart::togglesAreIndependent()
{
    startUp(buttonsWith(true, {}), true);
    for (const QString& name : toggleNames()) {
        // Each click must change only the clicked toggle's slot, whose index in TwoStateNames
        // matches the 2 + DataKindIndex slot used by buttonsWith.
        const TStartButtons before = page->DownStates();
        click(name);
        TStartButtons expected = before;
        const size_t slot = size_t(TwoStateNames.indexOf(name));
        expected[slot] = true;
        QCOMPARE(page->DownStates(), expected);
    }
    // Second pass: each click releases the toggle again, ending where the test started.
    for (const QString& name : toggleNames()) {
        click(name);
        QVERIFY2(!button(name)->isChecked(), qPrintable(name));
    }
    QCOMPARE(page->DownStates(), buttonsWith(true, {}));
}

// The rule table: toggles are enabled only in select mode, and chk_fket5 also needs the new
// format.
void TestStart::modeAndFormatRule_data()
{
    QTest::addColumn<bool>("selectMode");
    QTest::addColumn<bool>("newData");
    QTest::addColumn<bool>("othersEnabled");
    QTest::addColumn<bool>("fiveEnabled");

    QTest::newRow("all, new") << false << true << false << false;
    QTest::newRow("all, old") << false << false << false << false;
    QTest::newRow("select, new") << true << true << true << true;
    QTest::newRow("select, old") << true << false << true << false;
}

void TestStart::modeAndFormatRule()
{
    QFETCH(bool, selectMode);
    QFETCH(bool, newData);
    QFETCH(bool, othersEnabled);
    QFETCH(bool, fiveEnabled);

    // Each way round: format first, then mode; and mode first, then format.
    for (int formatFirst = 0; formatFirst < 2; ++formatFirst) {
        // When the mode click comes last, the page starts in the opposite mode so the click really
        // changes it; when the format goes first, it starts from the defaults.
        startUp(formatFirst ? DefaultStartButtons() : buttonsWith(!selectMode, {}), true);
        const auto chooseFormat = [&] {
            if (newData)
                click(QStringLiteral("radNewData"));
            else
                chooseOldFormat();
        };
        if (formatFirst)
            chooseFormat();
        click(selectMode ? QStringLiteral("radSelect") : QStringLiteral("radAll"));
        if (!formatFirst)
            chooseFormat();

        for (const QString& name : toggleNames()) {
            // chk_fket5 follows the fiveEnabled column; every other toggle follows othersEnabled.
            const bool expected = name == QLatin1String("chk_fket5") ? fiveEnabled : othersEnabled;
            QVERIFY2(button(name)->isEnabled() == expected, qPrintable(name));
        }
        // btnUndo and the web style follow the mode alone; gNewData follows the last format
        // chosen.
        QCOMPARE(Widget<QPushButton>(*page, "btnUndo")->isEnabled(), selectMode);
        QCOMPARE(webStyle(), selectMode);
        QCOMPARE(settings.gNewData, newData);
    }
}

// Choosing the old format releases and disables chk_fket5 only, leaving chk_fket and the mode as
// they were.
void TestStart::oldFormatReleasesFiveGenerationsOnly()
{
    startUp(DefaultStartButtons(), true);
    click(QStringLiteral("radSelect"));
    click(QStringLiteral("chk_fket"));
    click(QStringLiteral("chk_fket5"));
    // Finds chk_fket5 through DataKinds and DataKindIndex, tying the chk_ plus code naming to the
    // kind table.
    QVERIFY(Widget<QPushButton>(*page, QStringLiteral("chk_") +
                                           DataKinds[size_t(DataKindIndex(QStringLiteral("fket5")))].code())
                ->isChecked());

    chooseOldFormat();
    QVERIFY(!button(QStringLiteral("chk_fket5"))->isChecked());
    QVERIFY(!button(QStringLiteral("chk_fket5"))->isEnabled());
    QVERIFY(button(QStringLiteral("chk_fket"))->isChecked());
    QVERIFY(button(QStringLiteral("chk_fket"))->isEnabled());
    QVERIFY(Widget<QPushButton>(*page, "radSelect")->isChecked());

    click(QStringLiteral("chk_fket5")); // disabled: a click does nothing
    QVERIFY(!button(QStringLiteral("chk_fket5"))->isChecked());
}

// Returning to the new format re-enables chk_fket5 but does not restore the down state it lost
// under the old format.
void TestStart::newFormatEnablesButLeavesUp()
{
    startUp(buttonsWith(true, {QStringLiteral("fket"), QStringLiteral("fket5")}), true);
    chooseOldFormat();
    click(QStringLiteral("radNewData"));
    QVERIFY(button(QStringLiteral("chk_fket5"))->isEnabled());
    QVERIFY(!button(QStringLiteral("chk_fket5"))->isChecked());
    QVERIFY(button(QStringLiteral("chk_fket"))->isChecked());
    QVERIFY(settings.gNewData);
    click(QStringLiteral("chk_fket5"));
    QVERIFY(button(QStringLiteral("chk_fket5"))->isChecked());
}

// In all mode neither format enables any toggle; switching to select under the old format enables
// all but chk_fket5.
void TestStart::oldFormatInAllModeKeepsDisabled()
{
    startUp(DefaultStartButtons(), true);
    chooseOldFormat();
    click(QStringLiteral("radNewData")); // back to new while in all-latest mode: nothing is enabled
    for (const QString& name : toggleNames())
        QVERIFY2(!button(name)->isEnabled(), qPrintable(name));
    chooseOldFormat();
    click(QStringLiteral("radSelect"));
    for (const QString& name : toggleNames())
        QVERIFY2(button(name)->isEnabled() == (name != QLatin1String("chk_fket5")), qPrintable(name));
    QVERIFY(Widget<QPushButton>(*page, "btnUndo")->isEnabled());
}

// Switching to all mode disables the toggles but keeps their down states; going back to select
// brings the same selection back.
void TestStart::modeSwitchKeepsSelection()
{
    startUp(DefaultStartButtons(), true);
    click(QStringLiteral("radSelect"));
    for (const char* name : {"chk_hb", "chk_fket5", "chk_kd", "chk_lb"})
        click(QString::fromLatin1(name));
    const TStartButtons chosen = buttonsWith(
        true, {QStringLiteral("hb"), QStringLiteral("fket5"), QStringLiteral("kd"), QStringLiteral("lb")});
    QCOMPARE(page->DownStates(), chosen);

    click(QStringLiteral("radAll"));
    TStartButtons hidden = chosen;
    hidden[0] = true;
    hidden[1] = false;
    // Only the mode slots change; the kind slots still hold the hidden selection, which
    // AnyKindDown counts.
    QCOMPARE(page->DownStates(), hidden);
    QVERIFY(page->AnyKindDown());
    for (const QString& name : toggleNames())
        QVERIFY2(!button(name)->isEnabled(), qPrintable(name));

    click(QStringLiteral("radSelect"));
    QCOMPARE(page->DownStates(), chosen);
    for (const QString& name : toggleNames())
        QVERIFY2(button(name)->isEnabled(), qPrintable(name));
}

// A selection made in select mode and saved in all mode survives a new page: restored toggles stay
// disabled until select is clicked.
void TestStart::selectionSurvivesRestart()
{
    startUp(DefaultStartButtons(), true);
    click(QStringLiteral("radSelect"));
    click(QStringLiteral("chk_nd"));
    click(QStringLiteral("chk_ib"));
    click(QStringLiteral("radAll"));
    const TStartButtons saved = page->DownStates();

    // The new page shares the same settings, as a restart would after loading them.
    page = std::make_unique<TfraStart>(settings);
    startUp(saved, true);
    QCOMPARE(page->DownStates(), saved);
    QVERIFY(!button(QStringLiteral("chk_nd"))->isEnabled());
    click(QStringLiteral("radSelect"));
    QCOMPARE(page->DownStates(), buttonsWith(true, {QStringLiteral("nd"), QStringLiteral("ib")}));
}

// btnUndo releases every toggle, even a disabled one that is down, and leaves the format and
// gNewData untouched.
void TestStart::undoReleasesEveryToggle()
{
    QStringList all;
    for (const TDataKind& kind : DataKinds)
        all << kind.code();
    // Old format with 5代血統図 down: the only way to get a disabled toggle that is down.
    startUp(buttonsWith(true, all), false);
    QVERIFY(button(QStringLiteral("chk_fket5"))->isChecked());
    QVERIFY(!button(QStringLiteral("chk_fket5"))->isEnabled());

    click(QStringLiteral("btnUndo"));
    QCOMPARE(page->DownStates(), buttonsWith(true, {}));
    QVERIFY(!page->AnyKindDown());
    QVERIFY(Widget<QPushButton>(*page, "radOldData")->isChecked());
    QVERIFY(!Widget<QPushButton>(*page, "radNewData")->isChecked());
    QVERIFY(!settings.gNewData);
    QVERIFY(!button(QStringLiteral("chk_fket5"))->isEnabled());
    QVERIFY(button(QStringLiteral("chk_hb"))->isEnabled());
    QVERIFY(Widget<QPushButton>(*page, "btnUndo")->isEnabled());
}

// In both modes a restored old format keeps chk_fket5 down but disabled; chk_jb is enabled only in
// select mode.
void TestStart::restoredOldFormatKeepsFiveGenerationsDown()
{
    for (const bool selectMode : {true, false}) {
        page = std::make_unique<TfraStart>(settings);
        const TStartButtons saved = buttonsWith(selectMode, {QStringLiteral("fket5"), QStringLiteral("jb")});
        startUp(saved, false);
        QCOMPARE(page->DownStates(), saved);
        QVERIFY(Widget<QPushButton>(*page, "radOldData")->isChecked());
        QVERIFY(!button(QStringLiteral("chk_fket5"))->isEnabled());
        QCOMPARE(button(QStringLiteral("chk_jb"))->isEnabled(), selectMode);
        QVERIFY(page->AnyKindDown());
    }
}

// The radio handlers write gNewData; setting the pair from code does not.
void TestStart::formatHandlersWriteSetting()
{
    startUp(DefaultStartButtons(), true);
    settings.gNewData = false; // the new-format handler must write it, not find it already true
    click(QStringLiteral("radNewData"));
    QVERIFY(settings.gNewData);

    chooseOldFormat();
    QVERIFY(!settings.gNewData);

    // Setting the pair from code runs no handler.
    page->SetFormatButtons(true);
    QVERIFY(Widget<QPushButton>(*page, "radNewData")->isChecked());
    QVERIFY(!Widget<QPushButton>(*page, "radOldData")->isChecked());
    QVERIFY(!settings.gNewData);
    page->SetFormatButtons(false);
    QVERIFY(Widget<QPushButton>(*page, "radOldData")->isChecked());
    QVERIFY(!Widget<QPushButton>(*page, "radNewData")->isChecked());

    // The page binds the old-format button itself: its click alone writes the setting.
    settings.gNewData = true;
    // Makes radOldData up first, so the next click changes the pair.
    click(QStringLiteral("radNewData"));
    click(QStringLiteral("radOldData"));
    QVERIFY(!settings.gNewData);
}

// Stored states to push through SetDownStates and read back, including kinds hidden in all mode.
void TestStart::downStatesRoundTrip_data()
{
    QTest::addColumn<TStartButtons>("states");
    QStringList all;
    for (const TDataKind& kind : DataKinds)
        all << kind.code();
    QTest::newRow("defaults") << DefaultStartButtons();
    QTest::newRow("select, nothing") << buttonsWith(true, {});
    QTest::newRow("select, three") << buttonsWith(
        true, {QStringLiteral("hb"), QStringLiteral("fket5"), QStringLiteral("lb")});
    QTest::newRow("all, hidden selection")
        << buttonsWith(false, {QStringLiteral("kd"), QStringLiteral("nd")});
    QTest::newRow("select, everything") << buttonsWith(true, all);
    QTest::newRow("all, everything") << buttonsWith(false, all);
}

void TestStart::downStatesRoundTrip()
{
    QFETCH(TStartButtons, states);
    page->SetDownStates(states);
    QCOMPARE(page->DownStates(), states);
    // Every slot up to StartButtonCount must match the checked state of the button StartButtonName
    // gives for it.
    for (int i = 0; i < StartButtonCount; ++i)
        QCOMPARE(button(StartButtonName(i))->isChecked(), states[size_t(i)]);

    // And back to what was there before, from a different state.
    page->SetDownStates(buttonsWith(!states[1], {}));
    page->SetDownStates(states);
    QCOMPARE(page->DownStates(), states);
}

// Stored arrays may hold both mode slots down or both up. Both down ends in select, set later;
// both up leaves whichever was down before, e.g. starting from select keeps radSelect down.
void TestStart::modePairSetInStoredOrder_data()
{
    QTest::addColumn<bool>("selectBefore");
    QTest::addColumn<bool>("allStored");
    QTest::addColumn<bool>("selectStored");
    QTest::addColumn<bool>("selectAfter");

    // The pair always keeps one button down; the later one set down wins.
    QTest::newRow("both down") << false << true << true << true;
    QTest::newRow("both down, from select") << true << true << true << true;
    QTest::newRow("both up, from all") << false << false << false << false;
    QTest::newRow("both up, from select") << true << false << false << true;
}

void TestStart::modePairSetInStoredOrder()
{
    QFETCH(bool, selectBefore);
    QFETCH(bool, allStored);
    QFETCH(bool, selectStored);
    QFETCH(bool, selectAfter);

    page->SetDownStates(buttonsWith(selectBefore, {}));
    // Starts from all mode with chk_mb down, then overwrites both mode slots with the row's
    // values.
    TStartButtons stored = buttonsWith(false, {QStringLiteral("mb")});
    stored[0] = allStored;
    stored[1] = selectStored;
    page->SetDownStates(stored);
    QCOMPARE(Widget<QPushButton>(*page, "radSelect")->isChecked(), selectAfter);
    QCOMPARE(Widget<QPushButton>(*page, "radAll")->isChecked(), !selectAfter);
    // The kind slot is applied whatever happens to the mode pair.
    QVERIFY(button(QStringLiteral("chk_mb"))->isChecked());
}

// SetDownStates and SetFormatButtons only set checked states: toggles stay disabled as built,
// chk_fket5 stays down under the old format, and gNewData keeps its value.
void TestStart::settingStatesRunsNoHandler()
{
    settings.gNewData = true;
    page->SetDownStates(buttonsWith(true, {QStringLiteral("fket5")}));
    page->SetFormatButtons(false);
    // Neither the mode rule nor the format handlers ran.
    for (const QString& name : toggleNames())
        QVERIFY2(!button(name)->isEnabled(), qPrintable(name));
    QVERIFY(!Widget<QPushButton>(*page, "btnUndo")->isEnabled());
    QVERIFY(button(QStringLiteral("chk_fket5"))->isChecked());
    QVERIFY(settings.gNewData);
}

// One row per kind with only that kind down; the row name is built from the kind's Code.
void TestStart::anyKindDown_data()
{
    QTest::addColumn<TStartButtons>("states");
    QTest::addColumn<bool>("expected");
    QTest::newRow("none, select") << buttonsWith(true, {}) << false;
    QTest::newRow("none, all") << buttonsWith(false, {}) << false;
    for (const TDataKind& kind : DataKinds)
        QTest::addRow("only %s", kind.Code) << buttonsWith(true, {kind.code()}) << true;
    // A kind down in all mode still counts, because AnyKindDown reads the stored slots, not what
    // is enabled.
    QTest::newRow("hidden in all mode") << buttonsWith(false, {QStringLiteral("gsyu")}) << true;
}

void TestStart::anyKindDown()
{
    QFETCH(TStartButtons, states);
    QFETCH(bool, expected);
    page->SetDownStates(states);
    QCOMPARE(page->AnyKindDown(), expected);
}

void TestStart::hoverFadesInAndOut()
{
    startUp(buttonsWith(true, {}), true);

    // Slowed down, so the state half-way can be looked at.
    TStartButton* slow = startButton(QStringLiteral("chk_kd"));
    // A one-minute fade keeps the level well below half when checked right after entering.
    slow->setFadeDuration(60000);
    QTest::mouseMove(slow);
    QVERIFY(slow->underMouse());
    QVERIFY(slow->isFading());
    QVERIFY(slow->hoverLevel() < 0.5);

    // At its own pace the fade takes its full time, then holds.
    TStartButton* b = startButton(QStringLiteral("chk_ib"));
    // The second button keeps the default fade, to check its real timing.
    QCOMPARE(b->fadeDuration(), TStartButton::DefaultFadeDuration);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseMove(b);
    // Moving onto chk_ib leaves chk_kd, so only one button is under the mouse.
    QVERIFY(!slow->underMouse());
    QVERIFY(b->isFading());
    QTRY_COMPARE_WITH_TIMEOUT(b->hoverLevel(), qreal(1), 5000);
    // Allows a tenth less than the full duration for timer granularity; a level of 1 reached much
    // sooner would mean the fade was skipped.
    QVERIFY(clock.elapsed() >= TStartButton::DefaultFadeDuration * 9 / 10);
    QVERIFY(!b->isFading());

    clock.restart();
    // The same corner spot init uses, off every button, so the fade runs back to 0.
    QTest::mouseMove(page.get(), QPoint(2, page->height() - 2));
    QVERIFY(!b->underMouse());
    QVERIFY(b->isFading());
    QVERIFY(b->hoverLevel() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(b->hoverLevel(), qreal(0), 5000);
    QVERIFY(clock.elapsed() >= TStartButton::DefaultFadeDuration * 9 / 10);
    QVERIFY(!b->isFading());
}

// In all mode chk_hb is disabled: the pointer can be over it but no fade starts and the level
// stays 0.
void TestStart::disabledButtonShowsNoHover()
{
    startUp(DefaultStartButtons(), true);
    TStartButton* b = startButton(QStringLiteral("chk_hb"));
    QTest::mouseMove(b);
    QVERIFY(b->underMouse());
    QVERIFY(!b->isFading());
    QCoreApplication::processEvents(); // what the move left pending starts no fade either
    QVERIFY(!b->isFading());
    QCOMPARE(b->hoverLevel(), qreal(0));

    // Disabled while highlighted: the highlight goes at once.
    click(QStringLiteral("radSelect"));
    TStartButton* kd = startButton(QStringLiteral("chk_kd"));
    QTest::mouseMove(kd);
    QTRY_VERIFY(kd->hoverLevel() > 0);
    // A programmatic click runs the mode handler, which disables chk_kd while it is highlighted.
    Widget<QPushButton>(*page, "radAll")->click();
    QVERIFY(!kd->isEnabled());
    // The highlight drops to 0 at once, with no fade out.
    QCOMPARE(kd->hoverLevel(), qreal(0));
    QVERIFY(!kd->isFading());
}

// cleared is true for buttons that are up after start-up and the optional click; only those must
// lose their hover at refresh. The mode and format rows rely on which button of the pair startUp
// leaves down.
void TestStart::refreshClearsHoverOfUpButtons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("selectMode");
    QTest::addColumn<bool>("pressFirst");
    QTest::addColumn<bool>("cleared");

    QTest::newRow("radAll down") << QStringLiteral("radAll") << false << false << false;
    QTest::newRow("radSelect up") << QStringLiteral("radSelect") << false << false << true;
    QTest::newRow("radSelect down") << QStringLiteral("radSelect") << true << false << false;
    QTest::newRow("radAll up") << QStringLiteral("radAll") << true << false << true;
    QTest::newRow("chk_hb up") << QStringLiteral("chk_hb") << true << false << true;
    QTest::newRow("chk_hb down") << QStringLiteral("chk_hb") << true << true << false;
    QTest::newRow("chk_lb up") << QStringLiteral("chk_lb") << true << false << true;
    QTest::newRow("chk_fket5 down") << QStringLiteral("chk_fket5") << true << true << false;
    QTest::newRow("radNewData down") << QStringLiteral("radNewData") << false << false << false;
    QTest::newRow("radOldData up") << QStringLiteral("radOldData") << false << false << true;
}

void TestStart::refreshClearsHoverOfUpButtons()
{
    QFETCH(QString, name);
    QFETCH(bool, selectMode);
    QFETCH(bool, pressFirst);
    QFETCH(bool, cleared);

    startUp(buttonsWith(selectMode, {}), true);
    TStartButton* b = startButton(name);
    if (pressFirst)
        b->click();
    QCOMPARE(b->isChecked(), !cleared);
    // Long enough that the button is still fading when RefreshStartButtons runs.
    b->setFadeDuration(60000); // still fading when the refresh comes

    QTest::mouseMove(b);
    QVERIFY(b->underMouse());
    QTRY_VERIFY(b->hoverLevel() > 0);
    QVERIFY(b->isFading());

    // Up buttons lose their under-mouse state and highlight at once; down buttons keep fading.
    page->RefreshStartButtons();
    if (cleared) {
        QVERIFY(!b->underMouse());
        QVERIFY(!b->isFading());
        QCOMPARE(b->hoverLevel(), qreal(0));
        QCoreApplication::processEvents(); // nothing pending brings it back
        QVERIFY(!b->isFading());
        QCOMPARE(b->hoverLevel(), qreal(0));
    } else {
        const qreal before = b->hoverLevel();
        QVERIFY(b->underMouse());
        QVERIFY(b->isFading());
        // The fade carries on from where it was, so the level keeps rising.
        QTRY_VERIFY(b->hoverLevel() > before);
    }
    QCOMPARE(b->isChecked(), !cleared);
}

// The record of runs the program keeps in the member's state folder (a folder of the test's own):
// its last entry in one line over the header, nothing without one.
void TestStart::lastRunOverTheHeader()
{
    TEnvGuard zone("TZ");
    // With the zone at UTC+9, entries written for 21:00 UTC show at 06:00 the next day: day 12
    // shows as 12/13 06:00.
    qputenv("TZ", "JST-9"); // local time is Japan's wherever the test runs
    ::tzset();
    // Pins today to 14 Dec 2026; entries from the same year then show only month and day, and the
    // 2025 entry below shows its year.
    Clock::PinToday(QDate(2026, 12, 14));
    // Unpins the date and removes the record however the test ends, including an early return from
    // a failed check.
    const auto restore = qScopeGuard([] {
        Clock::PinToday(QDate());
        QFile::remove(RunHistoryPath());
    });
    // Builds an entry at 21:00 UTC on the given December day, with Ticked as done plus failed.
    const auto run = [](int day, TRunStart start, int done, int failed) {
        TRunEntry entry;
        entry.Time = QDateTime(QDate(2026, 12, day), QTime(21, 0), Qt::UTC);
        entry.Provider = 0;
        entry.Course = 1;
        entry.Start = start;
        entry.Counts.Ticked = done + failed;
        entry.Counts.Done = done;
        entry.Counts.Failed = failed;
        return entry;
    };
    auto* line = Widget<QLabel>(*page, "lblLastRun");
    // With no record yet, the line is empty.
    QVERIFY(line->text().isEmpty());

    // AppendRunEntry reports its outcome in Status; each append must succeed before the display is
    // checked.
    QCOMPARE(AppendRunEntry(RunHistoryPath(), run(10, TRunStart::Window, 3, 1)).Status, THistoryStatus::Ok);
    QCOMPARE(AppendRunEntry(RunHistoryPath(), run(12, TRunStart::Unattended, 12, 0)).Status,
             THistoryStatus::Ok);
    page->ShowLastRun();
    // The line shows the last entry appended, day 12 at 06:00 local, with no failure part because
    // failed is 0, and the automatic marker for an unattended start.
    QTRY_COMPARE(line->text(), QStringLiteral("前回の取得 12/13 06:00 新規 12件（自動）"));

    // A later run: the line follows it.
    QCOMPARE(AppendRunEntry(RunHistoryPath(), run(13, TRunStart::WindowAuto, 2, 3)).Status,
             THistoryStatus::Ok);
    page->ShowLastRun();
    // Three failures add a failure count after the new count; a WindowAuto start shows no marker.
    QTRY_COMPARE(line->text(), QStringLiteral("前回の取得 12/14 06:00 新規 2件・失敗 3件"));

    // No record (the member removed it): no line.
    QVERIFY(QFile::remove(RunHistoryPath()));
    page->ShowLastRun();
    QTRY_COMPARE(line->text(), QString());
    QCOMPARE(AppendRunEntry(RunHistoryPath(), run(10, TRunStart::Window, 3, 0)).Status, THistoryStatus::Ok);
    page->ShowLastRun();
    // After removal, the single new entry for day 10 is the last, shown as 12/11.
    QTRY_COMPARE(line->text(), QStringLiteral("前回の取得 12/11 06:00 新規 3件"));

    // A record that is no record of runs shows nothing rather than something wrong.
    {
        QFile garbage(RunHistoryPath());
        QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Overwrites the record with ten bytes that are not run entries; the file closes when the
        // block ends, before ShowLastRun reads it.
        garbage.write("\x7f"
                      "ELF\x02\x01\x01\0\0\0",
                      10);
    }
    page->ShowLastRun();
    QTRY_COMPARE(line->text(), QString());

    // It stands on the header, clear of everything else, and the longest line fits whole.
    const auto rectIn = [this](const QWidget* w) { return QRect(w->mapTo(page.get(), QPoint()), w->size()); };
    QVERIFY(rectIn(Widget<QLabel>(*page, "imgHeader")).contains(rectIn(line)));
    for (const QPushButton* b : page->findChildren<QPushButton*>())
        QVERIFY2(!rectIn(b).intersects(rectIn(line)), qPrintable(b->objectName()));
    for (const QGroupBox* box : page->findChildren<QGroupBox*>())
        QVERIFY(!rectIn(box).intersects(rectIn(line)));
    // The widest case: large counts, a stop for a full disk and a date a year back, which adds the
    // year, giving 2025/12/13 06:00.
    TRunEntry longest = run(12, TRunStart::Unattended, 1234, 567);
    longest.Time = longest.Time.addYears(-1);
    longest.Counts.Stopped = true;
    longest.Counts.Stop = TRunStop::DiskFull;
    QCOMPARE(AppendRunEntry(RunHistoryPath(), longest).Status, THistoryStatus::Ok);
    page->ShowLastRun();
    QTRY_COMPARE(
        line->text(),
        QStringLiteral("前回の取得 2025/12/13 06:00 新規 1234件・失敗 567件・空き容量不足で中止（自動）"));
    // The label's preferred width must fit its actual width, so the line is never clipped; a
    // failure prints the preferred width.
    QVERIFY2(line->sizeHint().width() <= line->width(),
             qPrintable(QString::number(line->sizeHint().width())));
    // Plain text, so entry contents are never read as markup.
    QCOMPARE(line->textFormat(), Qt::PlainText);
}

// Generates the test entry point for TestStart; the moc include supplies the Q_OBJECT code for a
// class declared in this .cpp.
VELMIRA_TEST_MAIN(TestStart)
#include "tst_start.moc"
