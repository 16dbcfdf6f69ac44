/*
 * Qt Test cases that drive the program's main window and the parts around it: the fixed layout,
 * status bar, menus and command states, page pushes, message boxes, the settings store, the
 * daily-fetch schedule, the help window, opening things with the desktop, web engine start checks
 * and the single-instance lock. Most cases build a Fixture and hand its store() to a TfrmVelmira,
 * then call FormCreate when they need the start-up path. A ModalAnswerer records each modal box or
 * dialog it sees, in order, and the tests read its seen list. Dialogs are acted on while they are
 * up through a zero or short single-shot timer or through whenOptionsOpen. main makes TTestHome
 * and TVelmiraApplication before qExec, so every case runs inside that application object.
 */
#include "ScratchDisk.h"
#include "TestMain.h"
#include "app/HelpWindow.h"
#include "app/MessageDialogs.h"
#include "app/PageTransition.h"
#include "app/RunStatusBar.h"
#include "app/VelmiraApplication.h"
#include "app/uniAbout.h"
#include "app/uniVelmira.h"
#include "cli/SingleInstance.h"
#include "session/ConnectionSession.h"
#include "session/CreditLogin.h"
#include "settings/DailySchedule.h"
#include "ui/DesktopOpener.h"
#include "ui/uniBrowser.h"
#include "ui/uniDownload.h"
#include "ui/uniOption.h"
#include "ui/uniStart.h"
#include "util/TextCipher.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <QThread>
#include <QThreadPool>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVariantAnimation>
#include <QtTest>

#include <cerrno>
#include <functional>
#include <mutex>

#include "TestSupport.h"

// QtTest runs the private slots in the order they are declared, and each slot ending in _data
// supplies the rows for the slot of the same name without the suffix.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:

    void fixedWindowAndBars();
    void statusBarFitsItsTexts_data();
    void statusBarFitsItsTexts();
    void menuItems_data();
    void menuItems();
    void commandStates_data();
    void commandStates();
    void showPage();
    void messageDialogs();
    void fullStopRule_data();
    void fullStopRule();
    void messagesShowExactlyTheirText_data();
    void messagesShowExactlyTheirText();
    void longMessagesWrapInTheBox_data();
    void longMessagesWrapInTheBox();
    void errorEscapingAHandlerIsReported();
    void noStartWithoutShiftJis();

    // Start-up, saving and the dialogs that open over a running window; most of these cases preset
    // provider and course so that FormCreate skips the first-run prompt.
    void firstRunAsksForProviderAndCourse();
    void startUpRestoresTheStartPage();
    void closeSavesEverything();
    void optionsConfirmedAreWrittenAtOnce();
    void dailyFetchFollowsTheOptions_data();
    void dailyFetchFollowsTheOptions();
    void saveFailuresAreTold();
    void unreadableStoreIsKeptAsideAndTold_data();
    void unreadableStoreIsKeptAsideAndTold();
    void staleTemporariesOfTheWorkingFolderGoAtStart();
    void optionsCentredOverTheWindow();
    void aboutWindow();
    void splashClosesItself();
    void helpInEveryState();
    void desktopThatCannotOpenIsTold_data();
    void desktopThatCannotOpenIsTold();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void disabledButtonsLookAlike();
    void helpOpensOverTheWindowAndEscCloses();
    void helpLinkBarKeepsItsEntriesWhole_data();
    void helpLinkBarKeepsItsEntriesWhole();
    void webEngineStartProblems_data();
    void webEngineStartProblems();
    void connectWhereTheWebEngineCannotStart_data();
    void connectWhereTheWebEngineCannotStart();

    // The lock cases point XDG_RUNTIME_DIR at temporary folders so they never meet a copy of the
    // program that is really running.
    void singleInstance();
    void singleInstanceServerNames();
    void secondStartExitsAndActivatesTheFirst();
};

void TestMainWindow::fixedWindowAndBars()
{
    // No provider is preset here, and FormCreate is never called, so only the constructor's layout
    // is checked.
    Fixture f;
    TfrmVelmira w(f.store());
    w.show();
    QCOMPARE(w.windowTitle(), QStringLiteral("Velmira 2"));
    // Equal minimum and maximum sizes fix the window's size; together with the missing maximize
    // hint the member cannot resize it.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(w.width(), 834);
    // The menu bar's height is taken off first, so 695 is the height of the area below the menu;
    // the width has nothing to subtract and must be 834 exactly.
    QCOMPARE(w.height() - w.menuWidget()->sizeHint().height(), 695);
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);

    // Object name and caption of each toolbar button, listed left to right; the loop below relies
    // on this order for its x checks.
    const std::pair<const char*, const char*> buttons[] = {{"btnConnect", "接続"},
                                                           {"btnAbort", "中止"},
                                                           {"btnOption", "設定"},
                                                           {"btnHelp", "ヘルプ"},
                                                           {"btnClose", "閉じる"}};
    // Starting at -1 lets the first button sit at x 0 and still pass the strictly increasing test.
    int lastX = -1;
    for (const auto& [name, caption] : buttons) {
        auto* b = w.findChild<QToolButton*>(QLatin1String(name));
        QVERIFY2(b, name);
        QCOMPARE(b->text(), QString::fromUtf8(caption));
        QCOMPARE(b->toolTip(), QString::fromUtf8(caption));
        QCOMPARE(b->size(), QSize(68, 56));
        QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QVERIFY(!b->icon().isNull());
        QVERIFY(b->isVisibleTo(&w));
        QVERIFY2(b->x() > lastX, name); // left to right in this order
        lastX = b->x();
    }
    // The about button exists but is hidden inside the window; its tooltip is still checked, and
    // mnuAbout is the way the member reaches it.
    QToolButton* about = w.findChild<QToolButton*>(QStringLiteral("btnAbout"));
    QVERIFY(about && !about->isVisibleTo(&w));
    QCOMPARE(about->toolTip(), QStringLiteral("バージョン情報"));

    // Both gauges are 200 px wide, whatever text they show later.
    const std::pair<const char*, int> gauges[] = {{"bar1", 200}, {"bar2", 200}};
    for (const auto& [name, width] : gauges) {
        auto* widget = w.findChild<QWidget*>(QLatin1String(name));
        QVERIFY2(widget, name);
        QCOMPARE(widget->width(), width);
    }
    // the name panels hold their longest names whole
    QVERIFY(Widget<QLabel>(w, "sta1")->width() >= 90 && Widget<QLabel>(w, "sta2")->width() >= 105);
    // Each provider name is measured in sta1's own font against the contents rect, which is
    // narrower than the 90 px width above once the frame and margins come off.
    for (int p = 0; p < ProviderCount; ++p)
        QVERIFY2(Widget<QLabel>(w, "sta1")->fontMetrics().horizontalAdvance(ProviderNames(p)) <
                     Widget<QLabel>(w, "sta1")->contentsRect().width(),
                 qPrintable(ProviderNames(p)));
    for (int c = 0; c < CourseCount; ++c)
        QVERIFY(Widget<QLabel>(w, "sta2")->fontMetrics().horizontalAdvance(CourseNames(c)) <
                Widget<QLabel>(w, "sta2")->contentsRect().width());
    // The gauges start without text; statusBarFitsItsTexts checks that a run turns it on and that
    // it still fits.
    QVERIFY(!Widget<QProgressBar>(w, "bar1")->isTextVisible() &&
            !Widget<QProgressBar>(w, "bar2")->isTextVisible());
    // The start page is the only page shown at first; the browser and download pages are made up
    // front but hidden, and each holds an lblSetsumei label.
    QVERIFY(Widget<TfraStart>(w, "fraStart1")->isVisibleTo(&w));
    QCOMPARE(w.CurrentPage(), TPage::Start);
    for (const char* page : {"fraBrowser1", "fraDownload1"}) {
        QWidget* p = w.findChild<QWidget*>(QLatin1String(page));
        QVERIFY(p && !p->isVisibleTo(&w));
        QVERIFY(p->findChild<QLabel*>(QStringLiteral("lblSetsumei")));
    }
}

void TestMainWindow::statusBarFitsItsTexts_data()
{
    // With 0 the status bar keeps whatever font the program gave it; any other value sets that
    // pixel size before the window is shown.
    QTest::addColumn<int>("pixelSize"); // the status bar's font; 0: the program's own
    QTest::addColumn<int>("files");     // on the network at once
    QTest::addColumn<bool>("timeLeft"); // there is room for the time left at least
    QTest::newRow("the program's font, 4 at once") << 0 << 4 << true;
    QTest::newRow("the program's font, one") << 0 << 1 << true;
    QTest::newRow("a larger font, 4 at once") << 16 << 4 << true;
    // At 22 px with eight files the line cannot hold the time left, so this row still checks that
    // every pane fits but skips the checks on "ほか N件" and the time.
    QTest::newRow("a much larger font, 8 at once") << 22 << 8 << false;
}

// During a long run every pane of the status bar shows its text whole: the gauges' labels, and
// a status line where the names give way before the numbers and never cut into "ほか N件".
// (Run at 2x too: the ctest entry tst_mainwindow_2x.)
void TestMainWindow::statusBarFitsItsTexts()
{
    QFETCH(int, pixelSize);
    QFETCH(int, files);
    QFETCH(bool, timeLeft);
    Fixture f;
    TfrmVelmira w(f.store());
    if (pixelSize > 0) {
        QFont font = w.statusBar()->font();
        font.setPixelSize(pixelSize);
        w.statusBar()->setFont(font);
    }
    w.show();
    // Sizes are read only after the window is exposed, when the status bar's layout has given
    // every pane its real width.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A provider and a course name are put into the name panes, so their widths are measured with
    // text in them.
    Widget<QLabel>(w, "sta1")->setText(ProviderNames(pvWallet));
    Widget<QLabel>(w, "sta2")->setText(CourseNames(2));
    // 137 items are announced and 128 are finished when the progress arrives.
    w.RunStatus()->RunStarted(137);
    TRunProgress p;
    p.Ticked = 137;
    p.Finished = 128;
    // Each file gets an index in InTransfer and a name; with four files the names run from
    // rv3_hb261210_saturday.lzh to rv3_hb261213_saturday.lzh.
    for (int i = 0; i < files; ++i) {
        p.InTransfer << i;
        p.Names << QStringLiteral("rv3_hb2612%1_saturday.lzh").arg(10 + i);
    }
    p.TransferReceived = p.KnownReceived = 123456789;
    p.TransferAnnounced = 987654321;
    // 1700 × 1024 bytes per second; the accessible description further down must show this as "1.7
    // MB/s".
    p.BytesPerSecond = 1700 * 1024;
    // 3 × 3600 + 59 × 60 + 59 = 14399 seconds; the line must end in "残り約3時間59分", so the seconds
    // are dropped and the minutes are not rounded up to four hours.
    p.SecondsLeft = 3 * 3600 + 59 * 60 + 59;
    w.RunStatus()->ShowProgress(p);
    // One pass of the event loop lets the labels take their new texts and sizes before they are
    // measured.
    QCoreApplication::processEvents();
    for (QProgressBar* gauge : {Widget<QProgressBar>(w, "bar1"), Widget<QProgressBar>(w, "bar2")}) {
        QVERIFY(gauge->isVisible() && gauge->isTextVisible());
        // The gauge's text must fit in height and width, and the gauge must lie inside the status
        // bar, so a larger font cannot push it below the bar.
        QVERIFY2(gauge->fontMetrics().height() <= gauge->height(), qPrintable(gauge->objectName()));
        QVERIFY(gauge->geometry().bottom() <= w.statusBar()->height());
        QVERIFY2(gauge->fontMetrics().horizontalAdvance(gauge->text()) < gauge->width(),
                 qPrintable(gauge->text()));
    }
    for (QLabel* pane : {Widget<QLabel>(w, "sta1"), Widget<QLabel>(w, "sta2"), Widget<QLabel>(w, "sta3")}) {
        // Panes get 2 px of height slack, because a label's contents rect can be a little shorter
        // than the font's line height.
        QVERIFY2(pane->fontMetrics().height() <= pane->contentsRect().height() + 2,
                 qPrintable(pane->objectName()));
        QVERIFY2(pane->fontMetrics().horizontalAdvance(pane->text()) <= pane->contentsRect().width(),
                 qPrintable(pane->objectName() + QStringLiteral(": ") + pane->text()));
    }
    const QString line = Widget<QLabel>(w, "sta3")->text();
    QVERIFY(!line.isEmpty());
    if (timeLeft) {
        // the first name may shorten; "ほか N件" and the numbers shown are whole
        if (files > 1 && line.contains(QStringLiteral("か")))
            QVERIFY2(line.contains(QStringLiteral(" ほか%1件").arg(files - 1)), qPrintable(line));
        // U+2026 is the ellipsis; if the line is cut, the cut must come before the first double
        // space, which separates the leading name from the parts after it.
        const qsizetype cut = line.indexOf(QChar(0x2026));
        QVERIFY2(cut < 0 || cut < line.indexOf(QStringLiteral("  ")), qPrintable(line)); // only a name
        QVERIFY2(line.endsWith(QStringLiteral("残り約3時間59分")), qPrintable(line)); // the last to give way
    }
    // everything is in the tooltip and for screen readers
    QVERIFY(Widget<QLabel>(w, "sta3")->toolTip().contains(p.Names.last()));
    QVERIFY(Widget<QLabel>(w, "sta3")->accessibleDescription().contains(QStringLiteral("1.7 MB/s")));
}

void TestMainWindow::menuItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<bool>("hasIcon");
    // Each row gives the action's object name, its caption with the & mnemonic, its shortcut
    // (empty where it has none) and whether it carries an icon.
    QTest::newRow("connect") << "mnuConnect"
                             << "接続(&C)" << QKeySequence() << true;
    QTest::newRow("abort") << "mnuAbort"
                           << "中止(&A)..." << QKeySequence() << true;
    QTest::newRow("close") << "mnuClose"
                           << "Velmira 2 を閉じる(&X)..." << QKeySequence(Qt::ALT | Qt::Key_F4) << true;
    QTest::newRow("option") << "mnuOption"
                            << "設定(&O)..." << QKeySequence() << true;
    QTest::newRow("help") << "mnuHelp"
                          << "Velmira 2 の ヘルプ(&H)" << QKeySequence(Qt::Key_F1) << true;
    // The about item is the only one without an icon.
    QTest::newRow("about") << "mnuAbout"
                           << "バージョン情報(&A)..." << QKeySequence() << false;
}

void TestMainWindow::menuItems()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QKeySequence, shortcut);
    QFETCH(bool, hasIcon);
    Fixture f;
    TfrmVelmira w(f.store());
    // findChild searches all descendants of the window, so the actions are found by object name
    // without going through the menus.
    auto* action = w.findChild<QAction*>(name);
    QVERIFY(action);
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->shortcut(), shortcut);
    QCOMPARE(!action->icon().isNull(), hasIcon);
}

void TestMainWindow::commandStates_data()
{
    // The state is stored as an int because QtTest's columns need a registered type; it is cast
    // back to TCommandState in the test.
    QTest::addColumn<int>("state");
    // connect/option, abort, about, close; help is always on
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("abort");
    QTest::addColumn<bool>("about");
    QTest::addColumn<bool>("close");
    // Idle turns on connect, option, about and close; Connected turns on abort alone; after a run,
    // close comes back beside abort.
    QTest::newRow("idle") << int(TCommandState::Idle) << true << false << true << true;
    QTest::newRow("connected") << int(TCommandState::Connected) << false << true << false << false;
    QTest::newRow("after a run") << int(TCommandState::ConnectedRunDone) << false << true << false << true;
}

void TestMainWindow::commandStates()
{
    QFETCH(int, state);
    QFETCH(bool, connect);
    QFETCH(bool, abort);
    QFETCH(bool, about);
    QFETCH(bool, close);
    Fixture f;
    TfrmVelmira w(f.store());
    // Starting from Connected means the Idle and after-a-run rows show that SetCommandState resets
    // every flag from another state, not just from construction.
    w.SetCommandState(TCommandState::Connected); // from somewhere else first
    w.SetCommandState(TCommandState(state));
    // Reading the "enabled" property lets one lookup serve both the QToolButton and the QAction of
    // a command; a missing name reads as disabled, so it only fails rows that expect true.
    const auto enabled = [&w](const char* name) {
        QObject* o = w.findChild<QObject*>(QLatin1String(name));
        return o ? o->property("enabled").toBool() : false;
    };
    QCOMPARE(enabled("btnConnect"), connect);
    QCOMPARE(enabled("mnuConnect"), connect);
    QCOMPARE(enabled("btnOption"), connect);
    QCOMPARE(enabled("mnuOption"), connect);
    QCOMPARE(enabled("btnAbort"), abort);
    QCOMPARE(enabled("mnuAbort"), abort);
    QCOMPARE(enabled("mnuAbout"), about);
    QCOMPARE(enabled("btnClose"), close);
    QCOMPARE(enabled("mnuClose"), close);
    QCOMPARE(enabled("btnHelp"), true);
    QCOMPARE(enabled("mnuHelp"), true);
}

void TestMainWindow::showPage()
{
    Fixture f;
    TfrmVelmira w(f.store());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Each step gives the page to show and the second argument of ShowPage; the steps move away
    // from Start and back to it twice, so every step changes the page.
    const struct
    {
        TPage page;
        bool back;
    } steps[] = {{TPage::Login, false},
                 {TPage::Download, false},
                 {TPage::Start, true},
                 {TPage::Download, false},
                 {TPage::Start, true}};
    for (const auto& step : steps) {
        bool over = false;
        // The callback only records that what comes after the push has run.
        w.ShowPage(step.page, step.back, [&over] { over = true; });
        QCOMPARE(w.CurrentPage(), step.page);
        int visible = 0;
        for (QWidget* page : {static_cast<QWidget*>(Widget<TfraStart>(w, "fraStart1")),
                              static_cast<QWidget*>(Widget<TfraBrowser>(w, "fraBrowser1")),
                              static_cast<QWidget*>(Widget<TfraDownload>(w, "fraDownload1"))})
            visible += page->isVisible() ? 1 : 0;
        // Right after ShowPage, even with the push still running, exactly one of the three pages
        // counts as visible.
        QCOMPARE(visible, 1);
        // what comes next waits for the push; then nothing of it is left on the panel
        QVERIFY(!over);
        QTRY_VERIFY(over);
        // When a push ends, no TPushTransition is left under pnlMain, so pushes do not pile up
        // over the panel.
        QTRY_VERIFY(Widget<QWidget>(w, "pnlMain")->findChildren<TPushTransition*>().isEmpty());
    }

    // A page does not push over itself: what comes next follows at once.
    bool atOnce = false;
    // The loop above ended on Start, so this call asks for the page already shown and runs its
    // callback before it returns.
    w.ShowPage(TPage::Start, true, [&atOnce] { atOnce = true; });
    QVERIFY(atOnce);
    QVERIFY(Widget<QWidget>(w, "pnlMain")->findChildren<TPushTransition*>().isEmpty());

    // A push cut short by the next one still leads on to its step, before the next one's.
    QStringList order;
    // The second ShowPage comes before the first push has ended; the first callback has already
    // run when the second call returns, and the second runs only after its own push.
    w.ShowPage(TPage::Login, false, [&order] { order << QStringLiteral("first"); });
    w.ShowPage(TPage::Download, false, [&order] { order << QStringLiteral("second"); });
    QCOMPARE(order, QStringList{QStringLiteral("first")});
    QCOMPARE(w.CurrentPage(), TPage::Download);
    QTRY_COMPARE(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    QTRY_VERIFY(Widget<QWidget>(w, "pnlMain")->findChildren<TPushTransition*>().isEmpty());
}

void TestMainWindow::messageDialogs()
{
    {
        // The answerer is scoped to this block, so the prompt after it gets no answer from it.
        ModalAnswerer answerer;
        // Two error or information boxes asked for back to back come up one at a time; each shows
        // "Velmira 2" as its main text and the message as its informative text.
        ShowMessageDialog(TMessageKind::Error, QStringLiteral("テスト"));
        ShowMessageDialog(TMessageKind::Information, QStringLiteral("お知らせ"));
        QTRY_COMPARE(answerer.seen.size(), 2); // one after the other, in the order said
        QCOMPARE(answerer.seen[0].title, QStringLiteral("エラー"));
        QCOMPARE(answerer.seen[0].text, QStringLiteral("Velmira 2"));
        QCOMPARE(answerer.seen[0].informative, QStringLiteral("テスト"));
        QCOMPARE(answerer.seen[1].title, QStringLiteral("情報"));
        QCOMPARE(answerer.seen[1].informative, QStringLiteral("お知らせ"));

        // Yes and No: the box closed without Yes answers No
        TWindowPrompt prompt;
        // -2 is no choice index, so the QTRY sees only an answer that came through the callback.
        int answer = -2;
        // The choices are YesNoChoices(), with Yes at index 0; the answerer closes the box without
        // pressing Yes, and the callback gets 1.
        prompt.Ask(TPromptKind::Information, QStringLiteral("登録しますか"), YesNoChoices(), 0, 1,
                   [&answer](int choice) { answer = choice; });
        QTRY_COMPARE(answer, 1);
    }
    // With no answerer in place, this timer finds the modal box after 50 ms and clicks the button
    // captioned はい(&Y), which must give index 0.
    QTimer::singleShot(50, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("はい(&Y)"))
                b->click();
    });
    TWindowPrompt prompt;
    int answer = -2;
    prompt.Ask(TPromptKind::Information, QStringLiteral("登録しますか"), YesNoChoices(), 0, 1,
               [&answer](int choice) { answer = choice; });
    QTRY_COMPARE(answer, 0);
}

void TestMainWindow::fullStopRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // A text ending in a letter gains "."; one already ending in "." or "!" is kept as it is.
    QTest::newRow("letter") << "cannot create"
                            << "cannot create.";
    QTest::newRow("full stop") << "done."
                               << "done.";
    QTest::newRow("exclamation sorts before") << "oops!"
                                              << "oops!";
    // The Japanese full stop does not count, so "." is still added after it; an empty text stays
    // empty.
    QTest::newRow("japanese") << "作成できません。"
                              << "作成できません。.";
    QTest::newRow("empty") << ""
                           << "";
}

void TestMainWindow::fullStopRule()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(WithFullStop(text), shown);
}

namespace {

// Characters a member never sees but a screen reader, the clipboard and a search would: format
// characters (zero-width spaces and joiners, direction marks, soft hyphens, the byte-order mark)
// and Unicode's own line and paragraph separators.
QString invisibleIn(const QString& text)
{
    // Each character found adds "U+" and its code in four lowercase hex digits and a space, for
    // example "U+200b " for a zero-width space; an empty result means nothing invisible was found.
    QString found;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Format || c == QChar(0x2028) || c == QChar(0x2029))
            found += QStringLiteral("U+%1 ").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return found;
}

QString plainLineEnds(QString text)
{
    // The messages are built with "\r\n" line ends, while the text widget and the clipboard give
    // "\n", so the expected texts are compared in this form.
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// What one box showed, exposed and copied while it was up.
struct TBoxLook
{
    // Set only once the box and its TMessageText are found; lookAtBox's caller checks it before
    // any other field.
    bool found = false;
    QString title;
    QString shown;       // the text in the box
    QString readAloud;   // what the text offers assistive technology
    QString description; // what the box offers it when it comes up
    QString copiedBox;   // Ctrl+C with the keyboard on the box's button
    QString copiedText;  // the whole text selected with the keyboard, then Ctrl+C
    QStringList buttons;
    // Counts the TMessageText when visible plus every visible QLabel whose text equals the
    // message; 1 means the message is shown once, in the text widget only.
    int visibleCopies = 0; // widgets on screen that show the message
    // Sum of the laid-out lines over all blocks of the text's document.
    int lines = 0;
    int textWidth = 0;
    // True when the viewport is at most 1 px shorter than the document's height rounded up, that
    // is the whole text shows without scrolling.
    bool allInView = false;
};

// Shows a box, looks at it and presses Ctrl+C in it, then closes it.
TBoxLook lookAtBox(const std::function<void()>& show, const QString& message)
{
    TBoxLook look;
    // A zero timer fires at the next turn of whichever event loop runs first after show(); if then
    // no TMessageBox with a TMessageText is the active modal widget, found stays false and the
    // caller gives up after 2000 ms.
    QTimer::singleShot(0, [&look, message] {
        auto* box = qobject_cast<TMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        auto* text = box->findChild<TMessageText*>();
        if (!text)
            return;
        look.found = true;
        // Events are processed once so the box is laid out before sizes, lines and accessible
        // texts are read.
        QApplication::processEvents();
        look.title = box->windowTitle();
        look.shown = text->toPlainText();
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(text))
            look.readAloud = a->text(QAccessible::Value);
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box))
            look.description = a->text(QAccessible::Description);
        for (const QAbstractButton* b : box->buttons())
            look.buttons << b->text();
        // Only labels showing exactly the message count, so a title or a button caption that holds
        // part of it is not counted.
        for (const QLabel* label : box->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == message)
                ++look.visibleCopies;
        if (text->isVisible())
            ++look.visibleCopies;
        for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next())
            look.lines += block.layout()->lineCount();
        look.textWidth = text->width();
        // qCeil turns the document's fractional height into whole pixels; the 1 px slack allows
        // for the viewport's rounding.
        look.allInView = text->viewport()->height() + 1 >= qCeil(text->document()->size().height());

        // The clipboard is emptied before each Ctrl+C, so a key that copies nothing leaves it
        // empty instead of showing an earlier copy.
        QGuiApplication::clipboard()->clear();
        // The first Ctrl+C goes to the widget that has focus when the box comes up, which gives
        // the copy of the whole box.
        QTest::keyClick(box->focusWidget(), Qt::Key_C, Qt::ControlModifier);
        look.copiedBox = QGuiApplication::clipboard()->text();
        // The second copy is made from the text itself: focus, Ctrl+A to select everything, then
        // Ctrl+C.
        text->setFocus();
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        look.copiedText = QGuiApplication::clipboard()->text();
        // reject closes the box as Esc would, so prompts get their escape choice and the show
        // function can return.
        box->reject();
    });
    show();
    // The boxes do not wait: the look is taken while the box is up.
    if (!QTest::qWaitFor([&look] { return look.found; }, 2000))
        qWarning("no box came up");
    return look;
}

// A sample path with spaces and Japanese folder names, used to build the messages that quote a
// path.
const QString kSamplePath = QStringLiteral("/home/member/Documents/My VelmData/出馬表と競走馬/2026年12月分");

} // namespace

void TestMainWindow::messagesShowExactlyTheirText_data()
{
    QTest::addColumn<QString>("kind"); // error, information, question, choice, report
    QTest::addColumn<QString>("message");
    // Each row is named, tagged with the kind of box it is shown in and carries its exact text.
    const auto row = [](const char* name, const char* kind, const QString& message) {
        QTest::newRow(name) << QString::fromLatin1(kind) << message;
    };
    // Every message the program shows, as the code makes it.
    row("first run", "information", QStringLiteral("最初にプロバイダとコースの設定をしてください。"));
    row("no provider", "error",
        QStringLiteral("プロバイダとコースの設定がされていません。\r\n処理を中止します。"));
    row("no data kind", "error",
        QStringLiteral("データ種別が一つも選択されていません。\r\n処理を中止します。"));
    // One row per course, from -1 through CourseCount - 1; addRow builds each row's name from the
    // course number.
    for (int course = -1; course < CourseCount; ++course)
        QTest::addRow("credit refused, course %d", course)
            << QStringLiteral("error") << TCreditLogin::CreditErrorMessage(course);
    TTransferResult unreachable;
    unreachable.Error = TTransferError::Connect;
    // A server that cannot be reached, for course 1, and an untrusted certificate, for course -1,
    // each give their own message.
    row("credit server", "error", TCreditLogin::CreditServerMessage(1, unreachable));
    TTransferResult untrusted;
    untrusted.Error = TTransferError::Certificate;
    row("credit certificate", "error", TCreditLogin::CreditServerMessage(-1, untrusted));
    row("settings file 2", "error",
        QStringLiteral("設定ファイル2が取得できませんでした。処理を中止します。"));
    row("settings file", "error", QStringLiteral("設定ファイルが取得できませんでした。処理を中止します。"));
    // EACCES stands for a folder that may not be created; the message is built as the run makes
    // it.
    row("no folder", "error", RunText::NoFolderMessage(QStringLiteral("騎手"), kSamplePath, EACCES));
    row("unreachable", "error", RunText::Unreachable());
    row("disk full", "error", RunText::DiskFull(kSamplePath));
    row("no folder setting", "report", QStringLiteral("ディレクトリを作成できません"));
    row("unexpected", "report", QStringLiteral("予期しないエラーが発生しました"));
    row("working folder", "error", QStringLiteral("データフォルダの作成に失敗しました。"));
    row("save failed", "error",
        TfrmVelmira::SaveFailedMessage(QStringLiteral("/home/member/.config/Velmira/Velmira.ini")));
    row("store unreadable", "error",
        TfrmVelmira::UnreadableStoreMessage(QStringLiteral("/home/member/.config/Velmira/Velmira.ini"),
                                            QString()));
    row("store kept aside", "error",
        TfrmVelmira::UnreadableStoreMessage(
            QStringLiteral("/home/member/.config/Velmira/Velmira.ini"),
            QStringLiteral("/home/member/.config/Velmira/Velmira.ini.20261212-101500")));
    row("quit during a run", "choice", TfrmVelmira::QuitDuringRunQuestion());
    row("no Shift_JIS", "error",
        QStringLiteral(
            "日本語の文字コード（Shift_JIS）の変換機能が見つかりません。\r\nVelmira 2 を起動できません。"));
    // The four flags are root, sandbox off, helper program present and resources present, as in
    // webEngineStartProblems: root with the sandbox on gives the "root" text, and a missing helper
    // program gives the "parts" text.
    row("web engine as root", "error", WebEngineStartProblem({true, false, true, true}));
    row("web engine missing", "error", WebEngineStartProblem({false, false, false, true}));
    row("BitCash unregistered", "question",
        QStringLiteral("このIDでまだ会員登録していない場合は、先に会員登録が必要になります。\r\n\r\n今すぐ登"
                       "録ページを開きますか？"));
    row("Wallet unregistered", "question",
        QStringLiteral("Yahoo!ウォレット決済で、指定コースのメンバー登録情報がありません。"
                       "先にメンバー登録を行う必要があります。\r\n今すぐ登録ページを開きますか？"));
    row("page not opened", "error",
        AddressNotOpenedMessage(
            QUrl(QStringLiteral("http://www.rinvale.example/bitcash/regist/index.html"))));
    row("file not opened", "error", FileNotOpenedMessage(kSamplePath + QStringLiteral("/rv3_hb261212.lzh")));
    row("folder not opened", "error", FolderNotOpenedMessage(kSamplePath));
}

// A box shows, reads out and copies exactly its message: no character is added for the layout.
void TestMainWindow::messagesShowExactlyTheirText()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // Without a kind that matches below, the row is an error box with an OK button and "Velmira 2"
    // as its heading.
    QString title = QStringLiteral("エラー");
    QString heading = QStringLiteral("Velmira 2");
    QString shownMessage = message;
    QStringList buttons{QStringLiteral("OK")};
    std::function<void()> show = [&] { ShowMessageDialog(TMessageKind::Error, message); };
    if (kind == QLatin1String("information")) {
        title = QStringLiteral("情報");
        show = [&] { ShowMessageDialog(TMessageKind::Information, message); };
    } else if (kind == QLatin1String("question")) {
        title = QStringLiteral("情報");
        buttons = {QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)")};
        // The question waits up to 10 s for its answer; lookAtBox rejects the box, which answers
        // it, so show() returns.
        show = [&] {
            TWindowPrompt prompt;
            bool answered = false;
            prompt.Ask(TPromptKind::Information, message, YesNoChoices(), 0, 1,
                       [&answered](int) { answered = true; });
            QVERIFY(QTest::qWaitFor([&answered] { return answered; }, 10000));
        };
    } else if (kind == QLatin1String("choice")) {
        title = QStringLiteral("情報");
        buttons = {QStringLiteral("中止して終了(&Q)"), QStringLiteral("ダウンロードを続ける(&C)")};
        show = [&] {
            TWindowPrompt prompt;
            int answer = -2;
            // Both choice indexes are 1, and the test expects 1 back once lookAtBox has dismissed
            // the box.
            prompt.Ask(TPromptKind::Information, message, buttons, 1, 1,
                       [&answer](int choice) { answer = choice; });
            QVERIFY(QTest::qWaitFor([&answer] { return answer != -2; }, 10000));
            QCOMPARE(answer, 1); // the box was dismissed: the escape choice
        };
    } else if (kind == QLatin1String("report")) {
        title = QStringLiteral("Velmira 2");
        heading.clear();
        shownMessage = WithFullStop(message);
        show = [&] { ShowErrorReport(message); };
    }
    const TBoxLook look = lookAtBox(show, shownMessage);
    QVERIFY2(look.found, "no message box with its text came up");
    QCOMPARE(look.title, title);
    QCOMPARE(look.buttons, buttons);
    QCOMPARE(look.visibleCopies, 1);
    // The shown, read-out and copied texts have "\n" line ends, while the box's accessible
    // description must keep the message with its "\r\n".
    const QString plain = plainLineEnds(shownMessage);
    QCOMPARE(look.shown, plain);
    QCOMPARE(look.readAloud, plain);
    QCOMPARE(look.description, shownMessage);
    QCOMPARE(look.copiedText, plain);
    // The whole box, as Windows copies a message box.
    const QString dashes = QStringLiteral("---------------------------\n");
    QStringList captions;
    // Mnemonic ampersands are dropped, so はい(&Y) copies as はい(Y); the captions are joined with
    // three spaces.
    for (QString caption : buttons)
        captions << caption.remove(QLatin1Char('&'));
    QCOMPARE(look.copiedBox, dashes + title + QStringLiteral("\n") + dashes +
                                 (heading.isEmpty() ? QString() : heading + QStringLiteral("\n\n")) + plain +
                                 QStringLiteral("\n") + dashes + captions.join(QStringLiteral("   ")) +
                                 QStringLiteral("\n") + dashes);
    // None of the five exposed forms may hold a format character or a Unicode line or paragraph
    // separator.
    for (const QString& exposed :
         {look.shown, look.readAloud, look.description, look.copiedText, look.copiedBox})
        QVERIFY2(invisibleIn(exposed).isEmpty(), qPrintable(invisibleIn(exposed)));
}

void TestMainWindow::longMessagesWrapInTheBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines"); // at least
    // A row with 1 must lay out on exactly one line; a row with 2 must take two lines or more.
    QTest::newRow("short words") << "設定ファイル2が取得できませんでした。処理を中止します。" << 1;
    QTest::newRow("short path") << "/home/a/b.lzh" << 1;
    QTest::newRow("long path")
        << "/home/member/Documents/My VelmData/hb/a_very_long_file_name_without_space_that_goes_on_and_on_"
           "and_on_past_the_width_of_any_message_box_rv3_hb261205.lzh"
        << 2;
    QTest::newRow("long run without separators") << QString(100, QLatin1Char('x')) << 2;
    // Three U+2501 characters are put before a long Japanese sentence, so the row has a run with
    // no break opportunity in front of ordinary text.
    QTest::newRow("long Japanese")
        << QString(3, QChar(0x2501)) +
               QStringLiteral("ファイルが見つからないか、別のプログラムで使用中のため、保存できませんでした。"
                              "ほかのプログラムを閉じてから、もう一度ダウンロードしてください。")
        << 2;
}

// A long path or a long Japanese line wraps inside the box's width, all of it in view.
void TestMainWindow::longMessagesWrapInTheBox()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    const TBoxLook look = lookAtBox([&text] { ShowMessageDialog(TMessageKind::Error, text); }, text);
    QVERIFY(look.found);
    QCOMPARE(look.shown, text);
    // The line count is given in the failure message, so a row that does not wrap shows how many
    // lines it took.
    QVERIFY2(look.lines >= lines, qPrintable(QString::number(look.lines)));
    if (lines == 1)
        QCOMPARE(look.lines, 1);
    // The 4 px above MaxTextWidth allow for the widget's frame around the text.
    QVERIFY2(look.textWidth <= TMessageText::MaxTextWidth + 4, qPrintable(QString::number(look.textWidth)));
    QVERIFY(look.allInView);
}

namespace {
class Thrower : public QObject
{
protected:
    // Every custom event sent to a Thrower leaves its handler as a std::runtime_error with a
    // Japanese message.
    void customEvent(QEvent*) override { throw std::runtime_error("ファイルを作成できません"); }
};
} // namespace

void TestMainWindow::errorEscapingAHandlerIsReported()
{
    ModalAnswerer answerer;
    Thrower thrower;
    // The event is posted and then delivered at once with sendPostedEvents, so the exception
    // leaves a handler the way it would inside the running program.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&thrower, QEvent::User);
    QTRY_COMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Velmira 2"));
    // The report keeps the exception's text and adds a full stop after its last character.
    QCOMPARE(answerer.seen[0].text, QStringLiteral("ファイルを作成できません."));
    // and the program goes on
    bool goesOn = false;
    // A timer on the same object still fires afterwards, so the event loop and the object are
    // still working after the report.
    QTimer::singleShot(0, &thrower, [&goesOn] { goesOn = true; });
    QTRY_VERIFY(goesOn);
}

void TestMainWindow::noStartWithoutShiftJis()
{
    ModalAnswerer answerer;
    // Without an argument the check finds the converter and shows nothing.
    QVERIFY(CheckTextConversion());
    QVERIFY(answerer.seen.isEmpty());
    // a system without the converter: the error dialog, then no start
    bool told = false;
    // With a codec name that does not exist, the call returns false at once, and the callback runs
    // only after the error box has been answered.
    QVERIFY(!CheckTextConversion("No-Such-Codec", [&told] { told = true; }));
    QTRY_VERIFY(told); // once the member has read it
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("エラー"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("Velmira 2"));
    QCOMPARE(answerer.seen[0].informative,
             QStringLiteral("日本語の文字コード（Shift_JIS）の変換機能が見つかりません。\r\n"
                            "Velmira 2 を起動できません。"));
}

void TestMainWindow::firstRunAsksForProviderAndCourse()
{
    Fixture f;
    // The message dialogs are installed so that the options dialog and the boxes come up as real
    // modal windows for the answerer; SetMessageHandler({}) removes the handler again once both
    // have been seen.
    InstallMessageDialogs();
    ModalAnswerer answerer;
    TfrmVelmira w(f.store());
    w.FormCreate();
    // The first-run information box comes first, then the options dialog, which the answerer
    // closes without OK.
    QTRY_COMPARE(answerer.seen.size(), 2); // the message, then the options
    SetMessageHandler({});
    QCOMPARE(answerer.seen[0].title, QStringLiteral("情報"));
    QCOMPARE(answerer.seen[0].informative, QStringLiteral("最初にプロバイダとコースの設定をしてください。"));
    QCOMPARE(answerer.seen[1].className, QStringLiteral("TfrmOption"));
    // cancelled: nothing selected, start-up still completes
    QCOMPARE(w.gSettings.gProvider, -1);
    QVERIFY(w.gCatalogue.gLoginPage.isEmpty());
    QCOMPARE(w.CommandState(), TCommandState::Idle);
    QVERIFY(!w.gCatalogue.gProviderTable[0].isEmpty());
    // The download page's grid has column 5 at zero width after this start-up.
    QCOMPARE(Widget<TFileGrid>(*Widget<TfraDownload>(w, "fraDownload1"), "grid1")->columnWidth(5), 0);
}

void TestMainWindow::startUpRestoresTheStartPage()
{
    Fixture f;
    // Every preset is stored as a string, as the window writes them.
    f.preset(QStringLiteral("frmOption/gProvider"), QStringLiteral("2"));
    f.preset(QStringLiteral("frmOption/gCourse"), QStringLiteral("1"));
    f.preset(QStringLiteral("frmOption/gNewData"), QStringLiteral("0"));
    f.preset(QStringLiteral("fraStart1./radSelect"), QStringLiteral("1"));
    f.preset(QStringLiteral("fraStart1./chk_kd"), QStringLiteral("1"));
    f.preset(QStringLiteral("fraStart1./chk_fket5"), QStringLiteral("1"));
    f.preset(QStringLiteral("frmVelmira/Top"), QStringLiteral("40"));
    // A left of -3000 puts the window well off any screen, and it is still applied exactly as
    // stored.
    f.preset(QStringLiteral("frmVelmira/Left"), QStringLiteral("-3000"));
    ModalAnswerer answerer;
    TfrmVelmira w(f.store());
    w.FormCreate();
    QVERIFY(answerer.seen.isEmpty());     // no first-run prompt
    QCOMPARE(w.pos(), QPoint(-3000, 40)); // applied as stored
    // With provider 2 preset, the member page's address ends in "/m3-member/".
    QVERIFY(w.gCatalogue.gMemberPage.endsWith(QLatin1String("/m3-member/")));
    QVERIFY(Widget<QPushButton>(*Widget<TfraStart>(w, "fraStart1"), "radSelect")->isChecked());
    QVERIFY(Widget<QPushButton>(*Widget<TfraStart>(w, "fraStart1"), "radOldData")->isChecked());
    QPushButton* kd = w.findChild<QPushButton*>(QStringLiteral("chk_kd"));
    QPushButton* fket5 = w.findChild<QPushButton*>(QStringLiteral("chk_fket5"));
    QVERIFY(kd->isChecked() && kd->isEnabled());
    // chk_fket5 stays checked, as stored, but is disabled while the old-data format is chosen.
    QVERIFY(fket5->isChecked() && !fket5->isEnabled()); // restored as stored, never offered
    // the old-format button goes through the window's own handler
    Widget<QPushButton>(*Widget<TfraStart>(w, "fraStart1"), "radNewData")->click();
    QVERIFY(fket5->isEnabled());
    Widget<QPushButton>(*Widget<TfraStart>(w, "fraStart1"), "radOldData")->click();
    QVERIFY(!fket5->isEnabled());
    QVERIFY(!w.gSettings.gNewData);
}

// A settings file on its way when the program was killed leaves its temporary in the working
// folder; the next start removes it, and only it.
void TestMainWindow::staleTemporariesOfTheWorkingFolderGoAtStart()
{
    Fixture f;
    f.preset(QStringLiteral("frmOption/gProvider"), QStringLiteral("0"));
    f.preset(QStringLiteral("frmOption/gCourse"), QStringLiteral("0"));
    QString workDir;
    {
        // The first window makes the working folder; it is destroyed at the end of this block,
        // before the files are placed.
        TfrmVelmira first(f.store());
        first.FormCreate();
        workDir = first.gSettings.gWorkDir;
    }
    QVERIFY(QDir(workDir).exists());
    // The names are appended straight to gWorkDir, so the test relies on it ending in a separator;
    // only the file with the ".velmira-" prefix is expected to go, while "notes.part" must stay
    // although it has the same suffix.
    const QString stale = workDir + QStringLiteral(".velmira-0badf00d.part");
    const QString members = workDir + QStringLiteral("notes.part");
    for (const QString& path : {stale, members}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A second window on the same store runs start-up again, and that start-up does the removing.
    TfrmVelmira next(f.store());
    next.FormCreate();
    QVERIFY(!QFileInfo::exists(stale));
    QVERIFY(QFileInfo::exists(members));
    // The kept file is deleted by hand, since start-up must leave it in place.
    QFile::remove(members);
}

void TestMainWindow::closeSavesEverything()
{
    Fixture f;
    f.preset(QStringLiteral("frmOption/gProvider"), QStringLiteral("0"));
    f.preset(QStringLiteral("frmOption/gCourse"), QStringLiteral("0"));
    {
        TfrmVelmira w(f.store());
        w.FormCreate();
        // The password and the BitCash value are set in memory only, so the close must be what
        // writes them.
        w.gSettings.gPass = QStringLiteral("秘密のpass");
        w.gSettings.gBitCash = QStringLiteral("あいうえ;かきくけ;さしすせ;たちつて");
        w.show();
        w.move(21, 34);
        // Closing while Connected still succeeds and saves.
        w.SetCommandState(TCommandState::Connected);
        QVERIFY(w.close()); // never refused, whatever the state
    }
    QSettings raw(f.storePath(), QSettings::IniFormat);
    int values = 0;
    for (const QString& key : raw.allKeys()) {
        // Every value in the file reads back as a QString, numbers included.
        QCOMPARE(raw.value(key).typeId(), int(QMetaType::QString));
        ++values;
    }
    // The store holds 41 keys after a full save; optionsConfirmedAreWrittenAtOnce and
    // unreadableStoreIsKeptAsideAndTold expect the same count.
    QCOMPARE(values, 41);
    QCOMPARE(raw.value(QStringLiteral("frmVelmira/Left")).toString(), QStringLiteral("21"));
    QCOMPARE(raw.value(QStringLiteral("frmVelmira/Top")).toString(), QStringLiteral("34"));
    // The password is stored as EncryptText of its text with 1 as the second argument.
    QCOMPARE(raw.value(QStringLiteral("frmOption/gPass")).toString(),
             EncryptText(QStringLiteral("秘密のpass"), 1));
    QFile file(f.storePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // QByteArray::contains is case-sensitive, so the key gPass does not match; a lowercase "pass"
    // anywhere in the file, such as the plain password, fails the test.
    QVERIFY(!text.contains("pass"));
}

namespace {
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a missing store and an empty one compare
    // equal.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs what the options dialog should do once it is up.
void whenOptionsOpen(const std::function<void(TfrmOption*)>& action)
{
    // The timer has no parent; it polls every 20 ms until an options dialog is the active modal
    // widget.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        if (auto* dialog = qobject_cast<TfrmOption*>(QApplication::activeModalWidget())) {
            // The timer is stopped and scheduled for deletion before the action runs, so a second
            // tick cannot run the action again while the dialog is up.
            timer->deleteLater();
            timer->stop();
            // The action runs inside the dialog's own event loop, so it can click the dialog's
            // buttons and end it.
            action(dialog);
        }
    });
    timer->start();
}
} // namespace

// What the member confirms in the options is in the store at once; Cancel writes nothing.
void TestMainWindow::optionsConfirmedAreWrittenAtOnce()
{
    Fixture f;
    f.preset(QStringLiteral("frmOption/gProvider"), QStringLiteral("0"));
    f.preset(QStringLiteral("frmOption/gCourse"), QStringLiteral("0"));
    TfrmVelmira w(f.store());
    w.FormCreate();
    // A byte-for-byte snapshot, so Cancel can be shown to leave the file untouched, not just its
    // values.
    const QByteArray before = contentOf(f.storePath());
    whenOptionsOpen([](TfrmOption* dialog) {
        Widget<QComboBox>(*dialog, "cmbProvider")->setCurrentIndex(pvSonet);
        Widget<QPushButton>(*dialog, "btnCancel")->click();
    });
    // btnOptionClick returns only when the dialog has closed.
    w.btnOptionClick();
    QCOMPARE(contentOf(f.storePath()), before);
    whenOptionsOpen([](TfrmOption* dialog) {
        Widget<QComboBox>(*dialog, "cmbProvider")->setCurrentIndex(pvSonet);
        Widget<QComboBox>(*dialog, "cmbCourse")->setCurrentIndex(2);
        Widget<QPushButton>(*dialog, "btnOK")->click();
    });
    w.btnOptionClick();
    QSettings raw(f.storePath(), QSettings::IniFormat);
    // After choosing pvSonet and course index 2 and pressing OK, both keys read "2", and the file
    // still holds the full 41 keys.
    QCOMPARE(raw.value(QStringLiteral("frmOption/gProvider")).toString(), QStringLiteral("2"));
    QCOMPARE(raw.value(QStringLiteral("frmOption/gCourse")).toString(), QStringLiteral("2"));
    QCOMPARE(raw.allKeys().size(), 41);
}

namespace {
// Stands in for systemctl on the pool's thread: keeps every command line and answers as told.
struct TRecordedSystemctl
{
    // Run is called from the thread pool while the test reads the calls, so both go through this
    // mutex.
    std::mutex Lock;
    QStringList Calls;
    QString State;  // what is-system-running says; "running" answers 0
    QString Refuse; // a command line answered with exit code 1
    // Joins the arguments with spaces and keeps that line; is-system-running exits 0 only when
    // State is "running" and prints State with a newline, the Refuse line exits 1 with an
    // access-denied text, and any other line exits 0 with no output.
    TCommandResult Run(const QStringList& arguments)
    {
        std::lock_guard lock(Lock);
        const QString line = arguments.join(QLatin1Char(' '));
        Calls << line;
        if (line == QLatin1String("--user is-system-running"))
            return {true, State == QLatin1String("running") ? 0 : 1, State + QLatin1Char('\n')};
        if (line == Refuse)
            return {true, 1, QStringLiteral("Failed to enable unit: Access denied\n")};
        return {true, 0, {}};
    }
    // Returns a copy under the lock, so the caller's list does not change while the pool still
    // runs commands.
    QStringList Made()
    {
        std::lock_guard lock(Lock);
        return Calls;
    }
};
} // namespace

// The daily fetch as the member sets it in the options: the window installs or removes the
// timer off its own thread, only when the choice changed, and tells how it went.
void TestMainWindow::dailyFetchFollowsTheOptions_data()
{
    // The columns are the manager's state, the time installed before, the time chosen in the
    // dialog, a refused command, the expected systemctl calls, and the title, text and installed
    // time that follow.
    QTest::addColumn<QString>("state");     // the service manager's
    QTest::addColumn<QTime>("installed");   // before; invalid: none
    QTest::addColumn<QTime>("chosen");      // in the dialog; invalid: unticked
    QTest::addColumn<QString>("refuse");    // a command the manager refuses
    QTest::addColumn<QStringList>("calls"); // made of systemctl --user
    QTest::addColumn<QString>("title");     // of the box that tells; "" no box
    QTest::addColumn<QString>("told");
    QTest::addColumn<QTime>("after"); // installed afterwards
    const QString running = QStringLiteral("running"), offline = QStringLiteral("offline");
    const QString isRunning = QStringLiteral("--user is-system-running");
    const QString reload = QStringLiteral("--user daemon-reload");
    const QString enable = QStringLiteral("--user enable --now velmira2-download.timer");
    const QString disable = QStringLiteral("--user disable --now velmira2-download.timer");
    const QString scheduled = QStringLiteral("毎日 07:30 に新しいファイルを自動で取得するよう設定しました。\n"
                                             "取得の記録は journalctl --user -u velmira2-download.service "
                                             "で確かめられます。");
    const QString unscheduled = QStringLiteral("毎日の自動取得を解除しました。");
    const QString info = QStringLiteral("情報"), error = QStringLiteral("エラー");
    const QTime none, early(5, 45), chosen(7, 30);

    // A new or moved time queries the manager, reloads the units, then enables the timer.
    QTest::newRow("scheduled") << running << none << chosen << "" << QStringList{isRunning, reload, enable}
                               << info << scheduled << chosen;
    QTest::newRow("moved") << running << early << chosen << "" << QStringList{isRunning, reload, enable}
                           << info << scheduled << chosen;
    // Removing the time disables the timer first and reloads afterwards.
    QTest::newRow("unscheduled") << running << early << none << "" << QStringList{isRunning, disable, reload}
                                 << info << unscheduled << none;
    // When the manager is not running, only is-system-running is called, and the error gives a
    // crontab line instead; 07:30 becomes "30 7 * * *", minute first.
    QTest::newRow("no service manager")
        << offline << none << chosen << "" << QStringList{isRunning} << error
        << QStringLiteral("ユーザーのサービスマネージャー（systemd）が動いていないため、自動取得を設定"
                          "できませんでした。代わりに crontab -e で次の行を加えてください。\n"
                          "30 7 * * * '/opt/velmira/bin/velmira' --download-new")
        << none;
    QTest::newRow("unscheduled without a service manager")
        << offline << early << none << "" << QStringList{isRunning} << info
        << QStringLiteral(
               "毎日の自動取得を解除しました。\n"
               "ユーザーのサービスマネージャー（systemd）が動いていません。crontab に自動取得の行を"
               "加えていた場合は、crontab -e で削除してください。")
        << none;
    // When enable is refused, the units are reloaded once more and no time is installed
    // afterwards.
    QTest::newRow("refused") << running << none << chosen << enable
                             << QStringList{isRunning, reload, enable, reload} << error
                             << QStringLiteral(
                                    "サービスマネージャーが自動取得の設定を受け付けませんでした。\n"
                                    "systemctl --user enable --now velmira2-download.timer: "
                                    "Failed to enable unit: Access denied")
                             << none;
    // When the chosen time equals the installed one, or there is none before and none after, no
    // command runs and no box comes up.
    QTest::newRow("kept") << running << early << early << "" << QStringList() << ""
                          << "" << early;
    QTest::newRow("still none") << running << none << none << "" << QStringList() << ""
                                << "" << none;
}

void TestMainWindow::dailyFetchFollowsTheOptions()
{
    QFETCH(QString, state);
    QFETCH(QTime, installed);
    QFETCH(QTime, chosen);
    QFETCH(QString, refuse);
    QFETCH(QStringList, calls);
    QFETCH(QString, title);
    QFETCH(QString, told);
    QFETCH(QTime, after);
    Fixture f;
    f.preset(QStringLiteral("frmOption/gProvider"), QStringLiteral("0"));
    f.preset(QStringLiteral("frmOption/gCourse"), QStringLiteral("0"));
    TfrmVelmira w(f.store());
    w.FormCreate();
    QTemporaryDir units;
    // The recorder is shared, so it stays alive for as long as any copy of the Run function holds
    // it, including one on the pool's thread.
    auto systemctl = std::make_shared<TRecordedSystemctl>();
    systemctl->State = state;
    systemctl->Refuse = refuse;
    w.Schedule.Program = QStringLiteral("/opt/velmira/bin/velmira");
    // The unit folder lies inside a temporary folder, so no real unit of the member is read or
    // written.
    w.Schedule.UnitFolder = units.filePath(QStringLiteral("systemd/user"));
    w.Schedule.Systemctl = QStringLiteral("systemctl");
    w.Schedule.Run = [systemctl](const QString&, const QStringList& arguments) {
        return systemctl->Run(arguments);
    };
    // A timer installed before the options open is written as a real service and timer unit, so
    // both the dialog and ScheduledTime read it from the folder.
    if (installed.isValid()) {
        QDir().mkpath(w.Schedule.UnitFolder);
        for (const auto& [name, text] : {std::pair{kScheduleService, ServiceUnitText(w.Schedule.Program)},
                                         std::pair{kScheduleTimer, TimerUnitText(installed)}}) {
            QFile file(w.Schedule.UnitFolder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
        }
    }

    bool shown = false;
    QTime opened;
    whenOptionsOpen([&](TfrmOption* dialog) {
        auto* daily = Widget<QCheckBox>(*dialog, "chkDaily");
        auto* time = Widget<QTimeEdit>(*dialog, "edtDailyTime");
        shown = true;
        // The time the dialog opened with, or an invalid time when the box was unticked, is
        // compared with what was installed.
        opened = daily->isChecked() ? time->time() : QTime();
        Widget<QPushButton>(*dialog, "btnPnl3")->click();
        // chkAutoNew is changed as well, so a change elsewhere in the dialog has to run no
        // commands when the daily choice stays the same; the store must read "1" for it at the
        // end.
        Widget<QCheckBox>(*dialog, "chkAutoNew")->click(); // a change of something else asks nothing
        // The daily box is clicked only when its state differs from the wanted one, so an unticked
        // row ends unticked and a timed row ends ticked.
        if (daily->isChecked() != chosen.isValid())
            daily->click();
        if (chosen.isValid())
            time->setTime(chosen);
        Widget<QPushButton>(*dialog, "btnOK")->click();
    });
    w.btnOptionClick();
    QVERIFY(shown);
    QCOMPARE(opened, installed); // the dialog showed what is installed

    ModalAnswerer answerer;
    if (title.isEmpty()) {
        // Nothing changed: the pool has nothing of the window's to do and nothing is said.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QCoreApplication::sendPostedEvents();
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(answerer.seen.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 10000);
        QCOMPARE(answerer.seen[0].title, title);
        // Zero-width spaces (U+200B) are taken out of the recorded text before it is compared.
        QCOMPARE(answerer.seen[0].informative.remove(QChar(0x200B)), told);
    }
    QCOMPARE(systemctl->Made(), calls);
    // ScheduledTime reads the time back from the unit folder; it is invalid where no timer is
    // left.
    QCOMPARE(ScheduledTime(w.Schedule.UnitFolder), after);
    QCOMPARE(
        QSettings(f.storePath(), QSettings::IniFormat).value(QStringLiteral("frmOption/gAutoNew")).toString(),
        QStringLiteral("1"));
}

// A store that cannot be written keeps what it holds, and the member is told, at OK and at close.
void TestMainWindow::saveFailuresAreTold()
{
    Fixture f;
    f.preset(QStringLiteral("frmOption/gProvider"), QStringLiteral("0"));
    f.preset(QStringLiteral("frmOption/gCourse"), QStringLiteral("0"));
    InstallMessageDialogs();
    {
        TfrmVelmira w(f.store());
        w.FormCreate();
        // The store is made read-only to its owner after start-up has written it.
        QVERIFY(QFile::setPermissions(f.storePath(), QFileDevice::ReadOwner));
        const QByteArray before = contentOf(f.storePath());
        ModalAnswerer answerer;
        // The answerer presses OK in the options dialog, which asks for the first save.
        answerer.acceptDialogs = true; // OK in the options
        w.btnOptionClick();
        w.show();
        QVERIFY(w.close()); // the close is never refused
        // Three modal windows come up: the options dialog, then one error for the OK and one for
        // the close, in that order.
        QTRY_COMPARE(answerer.seen.size(), 3);
        SetMessageHandler({});
        QCOMPARE(answerer.seen[0].className, QStringLiteral("TfrmOption"));
        for (int i : {1, 2}) {
            QCOMPARE(answerer.seen[i].title, QStringLiteral("エラー"));
            // Both errors quote the store's path with native separators and are compared once
            // zero-width spaces are removed.
            QCOMPARE(answerer.seen[i].informative.remove(QChar(0x200B)),
                     TfrmVelmira::SaveFailedMessage(QDir::toNativeSeparators(f.storePath())));
        }
        QVERIFY(answerer.seen[1].informative.contains(QStringLiteral("設定を保存できませんでした。")));
        // The file keeps its bytes from before both failed saves.
        QCOMPARE(contentOf(f.storePath()), before);
    }
    // Write permission is given back once the window is gone.
    QFile::setPermissions(f.storePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestMainWindow::unreadableStoreIsKeptAsideAndTold_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("folderReadOnly"); // the store cannot be moved aside
    QTest::newRow("empty") << QByteArray() << false;
    // The length 28 is given so the embedded NUL byte is kept in the content instead of ending it.
    QTest::newRow("garbled") << QByteArray("\x1f\x8b\x08 [frmOpt\x00ion] gProvider", 28) << false;
    // An unclosed section header; the read-only disk keeps the store from being moved aside.
    QTest::newRow("garbled, on a disk mounted read-only") << QByteArray("[frmOption\ngProvider=3\n") << true;
}

// A store that cannot be read is not silently replaced: it is kept aside (or, where it cannot be,
// left in place with a word that the next save replaces it), and the member hears of it before
// the first-run prompt.
void TestMainWindow::unreadableStoreIsKeptAsideAndTold()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, folderReadOnly);
    QTemporaryDir home;
    std::unique_ptr<TScratchDisk> disk;
    QString folder = home.path();
    if (folderReadOnly) {
        // A 64 KiB scratch file system; without a mount the row is skipped.
        disk = std::make_unique<TScratchDisk>(64 * 1024);
        if (!disk->IsMounted())
            QSKIP("a file system of its own needs root (mount)");
        folder = disk->Path();
    }
    const QString path = folder + QStringLiteral("/Velmira.ini");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The store is written first, then the disk is remounted read-only, so the file exists but
    // cannot be moved or replaced.
    if (folderReadOnly)
        QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                                   {QStringLiteral("-o"), QStringLiteral("remount,ro"), folder}),
                 0);
    InstallMessageDialogs();
    ModalAnswerer answerer;
    // The window gets a QSettings on this path directly, not the Fixture's store.
    TfrmVelmira w(std::make_unique<QSettings>(path, QSettings::IniFormat));
    w.FormCreate();
    // At least three modal windows: the error about the store, the first-run message and the
    // options dialog.
    QTRY_VERIFY(answerer.seen.size() >= 3);
    SetMessageHandler({});

    QStringList aside;
    QDirIterator files(folder, {QStringLiteral("Velmira.ini.unreadable-*")}, QDir::Files);
    while (files.hasNext())
        aside << files.next();
    // On the read-only disk nothing can be kept aside, so no file matches.
    QCOMPARE(aside.size(), folderReadOnly ? 0 : 1);
    QVERIFY(answerer.seen.size() >= 3);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("エラー"));
    QCOMPARE(answerer.seen[0].informative.remove(QChar(0x200B)),
             TfrmVelmira::UnreadableStoreMessage(path, aside.value(0)));
    QCOMPARE(answerer.seen[1].informative, QStringLiteral("最初にプロバイダとコースの設定をしてください。"));
    QCOMPARE(answerer.seen[2].className, QStringLiteral("TfrmOption"));
    if (folderReadOnly) {
        QCOMPARE(contentOf(path), content);
        QVERIFY(answerer.seen[0].informative.contains(QStringLiteral("置き換えられます")));
    } else {
        // The kept file holds the old bytes unchanged, and the store itself is gone.
        QCOMPARE(contentOf(aside[0]), content);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(answerer.seen[0].informative.contains(QDir::toNativeSeparators(aside[0])));
        // the next save writes a new store beside the kept one
        w.show();
        QVERIFY(w.close());
        QCOMPARE(QSettings(path, QSettings::IniFormat).allKeys().size(), 41);
        QCOMPARE(contentOf(aside[0]), content);
    }
}

void TestMainWindow::optionsCentredOverTheWindow()
{
    Fixture f;
    TfrmVelmira w(f.store());
    w.show();
    // The window is moved after show, so the dialog must follow the window's current place.
    w.move(100, 80);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ModalAnswerer answerer;
    w.btnOptionClick();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].className, QStringLiteral("TfrmOption"));
    const QRect frame = w.frameGeometry();
    // With a 584 × 493 dialog the expected place is the frame's left plus half its width minus
    // 292, and the frame's top plus half its height minus 246.
    const QSize dialog(584, 493);
    QCOMPARE(answerer.seen[0].position, QPoint(frame.left() + frame.width() / 2 - dialog.width() / 2,
                                               frame.top() + frame.height() / 2 - dialog.height() / 2));
    // The dialog lives only for the call; no TfrmOption is left under the window afterwards.
    QVERIFY(w.findChildren<TfrmOption*>().isEmpty()); // destroyed after use
}

void TestMainWindow::aboutWindow()
{
    Fixture f;
    TfrmVelmira w(f.store());
    w.show();
    // The about window is modal, so it is looked at from a timer after 100 ms, while btnAboutClick
    // waits for it.
    QTimer::singleShot(100, [] {
        auto* about = qobject_cast<TfrmAbout*>(QApplication::activeModalWidget());
        QVERIFY(about);
        QVERIFY(!about->IsSplash);
        QCOMPARE(about->size(), QSize(600, 216));
        QCOMPARE(Widget<QLabel>(*about, "Label1")->text(), QStringLiteral("Version 1.09"));
        QCOMPARE(Widget<QLabel>(*about, "Label1")->pos(), QPoint(16, 14));
        QCOMPARE(Widget<QLabel>(*about, "Label2")->pos(), QPoint(16, 28));
        auto* fade = about->findChild<QVariantAnimation*>();
        QVERIFY(fade);
        // The window stays up after its fade animation has stopped; only a click on Image1 closes
        // it.
        QTRY_COMPARE(fade->state(), QAbstractAnimation::Stopped);
        QCoreApplication::processEvents();
        QVERIFY(about->isVisible()); // stays until clicked
        QTest::mouseClick(Widget<QLabel>(*about, "Image1"), Qt::LeftButton);
    });
    w.btnAboutClick();
    // After the call returns, no TfrmAbout is left under the window.
    QVERIFY(w.findChildren<TfrmAbout*>().isEmpty());
}

void TestMainWindow::splashClosesItself()
{
    bool closed = false;
    // The splash is modal at once, closes within 5 s without input and then calls back.
    ShowSplash([&closed] { closed = true; });
    QVERIFY(QApplication::activeModalWidget()); // up over everything ...
    QTRY_VERIFY_WITH_TIMEOUT(closed, 5000);     // ... and gone by itself
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

void TestMainWindow::helpInEveryState()
{
    Fixture f;
    TfrmVelmira w(f.store());
    w.HelpFolder = QStringLiteral(VELMIRA_SOURCE_DIR "/resources/help");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // F1 has to open the help in all three command states, while the other commands' enabling
    // changes with the state.
    for (TCommandState state :
         {TCommandState::Idle, TCommandState::Connected, TCommandState::ConnectedRunDone}) {
        w.SetCommandState(state);
        // The help window is made on the first request and kept; it is hidden before each F1, so
        // every state has to show it again.
        if (w.HelpWindow())
            w.HelpWindow()->hide();
        w.activateWindow();
        QTest::keyClick(&w, Qt::Key_F1);
        QTRY_VERIFY(w.HelpWindow() && w.HelpWindow()->isVisible());
        QVERIFY(Widget<QTreeWidget>(*w.HelpWindow(), "helpContents")->topLevelItemCount() >= 5);
        QVERIFY(!Widget<QTextBrowser>(*w.HelpWindow(), "helpBrowser")->toPlainText().isEmpty());
        w.HelpWindow()->hide();
        // Triggering mnuHelp shows the window before trigger returns, so no QTRY is needed.
        Widget<QAction>(w, "mnuHelp")->trigger();
        QVERIFY(w.HelpWindow()->isVisible());
    }
}

void TestMainWindow::desktopThatCannotOpenIsTold_data()
{
    QTest::addColumn<QString>("what"); // address, file or folder
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("message"); // when it does not
    const QString page = QStringLiteral("http://www.rinvale.example/info/index.html?id=1&ref=velmira");
    const QString file = kSamplePath + QStringLiteral("/rv3_hb261212.lzh");
    // Each failing row expects the message made for that kind of target; the last row opens, so
    // nothing is told.
    QTest::newRow("page") << "address" << page << false << AddressNotOpenedMessage(QUrl(page));
    QTest::newRow("file") << "file" << file << false << FileNotOpenedMessage(file);
    QTest::newRow("folder") << "folder" << kSamplePath << false << FolderNotOpenedMessage(kSamplePath);
    QTest::newRow("page that opens") << "address" << page << true << QString();
}

// When the desktop cannot open a page, a file or a folder, the member is told, with its address
// or path; the caller goes on first.
void TestMainWindow::desktopThatCannotOpenIsTold()
{
    QFETCH(QString, what);
    QFETCH(QString, target);
    QFETCH(bool, opens);
    QFETCH(QString, message);
    QList<QUrl> asked;
    // The watch stands in for the desktop: it records every URL asked for and answers with the
    // row's opens value.
    TDesktopWatch desktop([&](const QUrl& url) {
        asked << url;
        return opens;
    });
    const QStringList& told = desktop.told;
    bool answer = false;
    QUrl expected;
    if (what == QLatin1String("address")) {
        answer = OpenAddressWithDesktop(QUrl(target));
        expected = QUrl(target);
    } else if (what == QLatin1String("file")) {
        answer = OpenFileWithDesktop(target);
        // Files and folders are asked for as local-file URLs built from the path.
        expected = QUrl::fromLocalFile(target);
    } else {
        answer = OpenFolderWithDesktop(target);
        expected = QUrl::fromLocalFile(target);
    }
    QCOMPARE(answer, opens);
    QCOMPARE(asked, QList<QUrl>{expected});
    // The message is posted instead of shown inside the call, so the caller's work finishes before
    // the member is told.
    QVERIFY(told.isEmpty()); // not in the middle of the caller's work
    if (opens) {
        QCoreApplication::processEvents(); // a message would have been posted already
        QVERIFY(told.isEmpty());
        return;
    }
    QTRY_COMPARE(told, QStringList{message});
    // The message quotes the target as given or with native separators.
    QVERIFY(message.contains(QDir::toNativeSeparators(target)) || message.contains(target));
}

void TestMainWindow::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("pressed");
    QTest::newRow("start page, Enter") << "radSelect" << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    // Keypad Enter comes with KeypadModifier and must press the button just as Return does.
    QTest::newRow("start page, keypad Enter")
        << "radSelect" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("toolbar, Enter") << "btnHelp" << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    // Enter with Ctrl must not press the focused button.
    QTest::newRow("Ctrl+Enter is not Enter")
        << "radSelect" << int(Qt::Key_Return) << int(Qt::ControlModifier) << false;
    QTest::newRow("a dialog's own button over its default")
        << "btnCancel" << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
}

// Enter presses the button that has the keyboard focus, as on Windows, wherever it is.
void TestMainWindow::enterPressesTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, pressed);
    Fixture f;
    f.preset(QStringLiteral("frmOption/gProvider"), QStringLiteral("0"));
    f.preset(QStringLiteral("frmOption/gCourse"), QStringLiteral("0"));
    TfrmVelmira w(f.store());
    w.FormCreate();
    w.HelpFolder = QStringLiteral(VELMIRA_SOURCE_DIR "/resources/help");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The button gets the focus first, then receives the key with the row's modifiers.
    const auto press = [&](QAbstractButton* target) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    };
    if (button == QLatin1String("btnCancel")) {
        // OK is the options dialog's default button; Enter on Cancel cancels.
        bool okIsDefault = false;
        bool closedByTheKey = false;
        whenOptionsOpen([&](TfrmOption* dialog) {
            // Changing the provider makes OK enabled; it is also the dialog's default button, so
            // Enter on Cancel has to win over it.
            Widget<QComboBox>(*dialog, "cmbProvider")->setCurrentIndex(pvSonet);
            okIsDefault = Widget<QPushButton>(*dialog, "btnOK")->isEnabled() &&
                          Widget<QPushButton>(*dialog, "btnOK")->isDefault();
            press(Widget<QPushButton>(*dialog, "btnCancel"));
            // If the key did not close the dialog, the test rejects it, so btnOptionClick can
            // return.
            closedByTheKey = !dialog->isVisible();
            if (!closedByTheKey)
                dialog->reject();
        });
        w.btnOptionClick();
        QVERIFY(okIsDefault);
        QCOMPARE(closedByTheKey, pressed);
        // Cancel leaves the preset provider 0 in place.
        QCOMPARE(w.gSettings.gProvider, 0); // cancelled, not confirmed
        return;
    }
    // The window must be active for the key to reach the focused button.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto* target = w.findChild<QAbstractButton*>(button);
    QVERIFY(target);
    press(target);
    if (button == QLatin1String("btnHelp")) {
        QCOMPARE(w.HelpWindow() && w.HelpWindow()->isVisible(), pressed);
        if (w.HelpWindow())
            w.HelpWindow()->close();
    } else {
        // radSelect is checkable, so a press shows as it being checked.
        QCOMPARE(target->isChecked(), pressed);
    }
}

void TestMainWindow::singleInstanceServerNames()
{
    // Here the socket lies in the member's own runtime folder.
    QCOMPARE(TSingleInstance::ServerName(),
             qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/VelmiraMutex"));
    // With false, the name is the given folder plus "/VelmiraMutex".
    QCOMPARE(TSingleInstance::ServerNameIn(QStringLiteral("/run/user/1000"), false),
             QStringLiteral("/run/user/1000/VelmiraMutex"));
    // A Windows pipe's name holds for the whole machine: each member's folder gives a name of its
    // own, the same at every start, without the folder's separators.
    const QString first = TSingleInstance::ServerNameIn(QStringLiteral("C:/Users/first"), true);
    const QString second = TSingleInstance::ServerNameIn(QStringLiteral("C:/Users/second"), true);
    QVERIFY2(first.startsWith(QStringLiteral("VelmiraMutex-")), qPrintable(first));
    QVERIFY(!first.contains(QLatin1Char('/')) && !first.contains(QLatin1Char('\\')));
    QVERIFY(first != second);
    QCOMPARE(TSingleInstance::ServerNameIn(QStringLiteral("C:/Users/first"), true), first);
}

// A disabled button greys out in its own shape: the link-like "すべてオフの状態に戻す" shows no box
// of the plain buttons, and a disabled default button has the border of every disabled button.
void TestMainWindow::disabledButtonsLookAlike()
{
    // The style sheet is read from the program's resources and set on each widget by hand.
    QFile sheetFile(QStringLiteral(":/style/velmira.qss"));
    QVERIFY(sheetFile.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(sheetFile.readAll());

    TNaviSettings settings;
    TfraStart start(settings);
    start.setStyleSheet(sheet);
    start.show();
    QVERIFY(QTest::qWaitForWindowExposed(&start));
    QVERIFY(!Widget<QPushButton>(start, "btnUndo")->isEnabled());
    // beside the button and just inside it: the same box background
    const QImage around = Widget<QPushButton>(start, "btnUndo")
                              ->parentWidget()
                              ->grab(Widget<QPushButton>(start, "btnUndo")->geometry().adjusted(-6, 0, 0, 0))
                              .toImage();
    QCOMPARE(QColor(around.pixel(6 + 2, 2)).name(), QColor(around.pixel(2, 2)).name());

    TProviderCatalogue catalogue;
    catalogue.InitProviderTables();
    TNaviSettings none;
    // With empty settings OK is disabled, and it is still the default button.
    TfrmOption options(none, catalogue);
    options.setStyleSheet(sheet);
    // A plain disabled button is placed 40 px above OK, so both are drawn by the same sheet in the
    // same dialog.
    QPushButton plain(QStringLiteral("比較"), &options);
    plain.setEnabled(false);
    plain.setGeometry(Widget<QPushButton>(options, "btnOK")->geometry().translated(0, -40));
    options.show();
    QVERIFY(QTest::qWaitForWindowExposed(&options));
    QVERIFY(!Widget<QPushButton>(options, "btnOK")->isEnabled());
    QVERIFY(Widget<QPushButton>(options, "btnOK")->isDefault());
    const QImage ok = Widget<QPushButton>(options, "btnOK")->grab().toImage();
    const QImage other = plain.grab().toImage();
    // The middle of the left edge, that is the border, must have the same colour on both buttons.
    QCOMPARE(QColor(ok.pixel(0, ok.height() / 2)).name(), QColor(other.pixel(0, other.height() / 2)).name());
}

void TestMainWindow::helpOpensOverTheWindowAndEscCloses()
{
    Fixture f;
    TfrmVelmira w(f.store());
    w.HelpFolder = QStringLiteral(VELMIRA_SOURCE_DIR "/resources/help");
    w.show();
    w.move(140, 90);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.btnHelpClick();
    THelpWindow* help = w.HelpWindow();
    QVERIFY(help && help->isVisible());
    const QRect frame = w.frameGeometry();
    // The first open centres the help window over the window's frame.
    QCOMPARE(help->pos(), QPoint(frame.left() + frame.width() / 2 - help->width() / 2,
                                 frame.top() + frame.height() / 2 - help->height() / 2));
    // moved by the member, it stays there while open
    help->move(10, 20);
    w.btnHelpClick();
    QCOMPARE(help->pos(), QPoint(10, 20));
    // Esc closes the help from the contents tree and from the page alike.
    QTest::keyClick(Widget<QTreeWidget>(*help, "helpContents"), Qt::Key_Escape);
    QVERIFY(!help->isVisible());
    w.btnHelpClick();
    QTest::keyClick(Widget<QTextBrowser>(*help, "helpBrowser"), Qt::Key_Escape);
    QVERIFY(!help->isVisible());
    // closed, it opens over the window again
    w.move(300, 60);
    w.btnHelpClick();
    QVERIFY(help->isVisible());
    QCOMPARE(help->pos().x(), w.frameGeometry().left() + w.frameGeometry().width() / 2 - help->width() / 2);
}

void TestMainWindow::helpLinkBarKeepsItsEntriesWhole_data()
{
    QTest::addColumn<QString>("page");
    for (const char* page : {"index.html", "setup.html", "connect.html", "download.html", "options.html"})
        QTest::newRow(page) << QString::fromLatin1(page);
}

// The bar of links at the top and the foot of every page breaks between its entries, never inside
// one, however narrow the window; what it says is unchanged.
void TestMainWindow::helpLinkBarKeepsItsEntriesWhole()
{
    QFETCH(QString, page);
    const QString folder = QStringLiteral(VELMIRA_SOURCE_DIR "/resources/help");
    THelpWindow help(folder);
    // 480 × 400 with 140 px for the contents leaves the page narrow enough for the link bar to
    // take two lines.
    help.resize(480, 400);
    help.findChild<QSplitter*>()->setSizes({140, 340});
    help.show();
    QTextBrowser* browser = Widget<QTextBrowser>(help, "helpBrowser");
    browser->setSource(QUrl::fromLocalFile(folder + QLatin1Char('/') + page));
    // The page loads asynchronously; a positive text width shows its layout has started.
    QTRY_VERIFY(browser->document()->textWidth() > 0);
    // Asking for the size makes the document lay out every block before line counts are read.
    browser->document()->size(); // laid out
    int bars = 0;
    int wrapped = 0;
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        const auto normal = [](QString text) {
            // Word joiners (U+2060) are removed and no-break spaces become plain spaces, so
            // entries compare as the reader sees them.
            return text.remove(QChar(0x2060)).replace(QChar(0x00A0), u' ');
        };
        const QString text = normal(block.text());
        // A block counts as a link bar when it holds " ｜ ".
        if (!text.contains(QStringLiteral(" ｜ ")))
            continue;
        ++bars;
        QVERIFY2(text.startsWith(QStringLiteral("Velmira 2 について ｜ 最初の設定 ｜ ")), qPrintable(text));
        QTextLayout* layout = block.layout();
        QStringList lines;
        for (int i = 0; i < layout->lineCount(); ++i)
            lines << normal(block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength()));
        wrapped += lines.size() > 1 ? 1 : 0;
        // Each entry between bars, trimmed, must lie whole inside one of the laid-out lines, so no
        // entry is split over two lines.
        for (const QString& entry : text.split(QStringLiteral("｜"))) {
            const QString whole = entry.trimmed();
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                                 [&whole](const QString& l) { return l.contains(whole); }),
                     qPrintable(QStringLiteral("「%1」 broken over: %2").arg(whole, lines.join(u'/'))));
        }
    }
    // Every page has exactly two bars, at its top and at its foot, and both wrap at this width.
    QCOMPARE(bars, 2);
    QCOMPARE(wrapped, 2); // narrow enough to make the bar take two lines
}

void TestMainWindow::webEngineStartProblems_data()
{
    QTest::addColumn<bool>("root");
    QTest::addColumn<bool>("sandboxOff");
    QTest::addColumn<bool>("process");
    QTest::addColumn<bool>("resources");
    QTest::addColumn<QString>("problem"); // "root", "parts" or "" for none
    QTest::newRow("a member with everything") << false << false << true << true << "";
    // Running as root does no harm once the sandbox is off.
    QTest::newRow("root with the sandbox off") << true << true << true << true << "";
    QTest::newRow("root with the sandbox on") << true << false << true << true << "root";
    QTest::newRow("no helper program") << false << false << false << true << "parts";
    QTest::newRow("no resources") << false << true << true << false << "parts";
    // Root with nothing installed is told as the root problem, so root is reported before missing
    // parts.
    QTest::newRow("root, and nothing installed") << true << false << false << false << "root";
}

void TestMainWindow::webEngineStartProblems()
{
    QFETCH(bool, root);
    QFETCH(bool, sandboxOff);
    QFETCH(bool, process);
    QFETCH(bool, resources);
    QFETCH(QString, problem);
    // The flags are passed as root, sandbox off, helper program present and resources present.
    const QString text = WebEngineStartProblem({root, sandboxOff, process, resources});
    if (problem.isEmpty())
        QCOMPARE(text, QString());
    else if (problem == QLatin1String("root"))
        QVERIFY2(text.contains(QStringLiteral("管理者（root）")), qPrintable(text));
    else
        QVERIFY2(text.contains(QStringLiteral("インストールし直して")), qPrintable(text));
}

void TestMainWindow::connectWhereTheWebEngineCannotStart_data()
{
    QTest::addColumn<bool>("asRoot"); // else: the helper program is missing
    QTest::newRow("helper program missing") << false;
    QTest::newRow("as root with the sandbox on") << true;
}

// Where the web engine would end the whole program, Connect says why and nothing starts.
void TestMainWindow::connectWhereTheWebEngineCannotStart()
{
    QFETCH(bool, asRoot);
    // The root row runs only when the test itself runs as root.
    if (asRoot && !CurrentWebEngineSetup().Root)
        QSKIP("the test does not run as root");
    // Each guard is made before its environment variable is changed below.
    const TEnvGuard sandbox("QTWEBENGINE_DISABLE_SANDBOX");
    const TEnvGuard process("QTWEBENGINEPROCESS_PATH");
    const TEnvGuard flags("QTWEBENGINE_CHROMIUM_FLAGS");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    QTemporaryDir empty;
    if (asRoot) {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    } else {
        // Without root the sandbox is turned off and the helper program's path points into an
        // empty folder, so the program is missing.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINEPROCESS_PATH",
                QFile::encodeName(empty.filePath(QStringLiteral("QtWebEngineProcess"))));
    }
    InstallMessageDialogs();
    // A member window for pvBiglobe with course 0 and an ID and password, so Connect goes past the
    // settings checks.
    MemberWindow m(pvBiglobe, 0, QStringLiteral("bg_demo"), QStringLiteral("velmira"));
    ModalAnswerer answerer;
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    // The click returns while the error is still up.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 10000); // the box does not hold the click
    SetMessageHandler({});
    QCOMPARE(answerer.seen[0].title, QStringLiteral("エラー"));
    // The text expected is the one made from the setup the test really runs under.
    QCOMPARE(answerer.seen[0].informative.remove(QChar(0x200B)),
             WebEngineStartProblem(CurrentWebEngineSetup()));
    QVERIFY(!answerer.seen[0].informative.isEmpty());
    // Nothing starts: the start page stays, the state stays Idle, no WebBrowser1 is made and the
    // web engine was never started.
    QCOMPARE(m.window->CurrentPage(), TPage::Start);
    QCOMPARE(m.window->CommandState(), TCommandState::Idle);
    QVERIFY(
        !Widget<TfraBrowser>(*m.window, "fraBrowser1")->findChild<QWidget*>(QStringLiteral("WebBrowser1")));
    QVERIFY(!WebEngineStarted());
}

void TestMainWindow::singleInstance()
{
    const TEnvGuard runtimeGuard("XDG_RUNTIME_DIR");
    QTemporaryDir runtime;
    // The runtime folder is a temporary one, so the lock and its socket live only for this test.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    {
        TSingleInstance first;
        QCOMPARE(first.Acquire(), TInstanceCheck::First);
        QSignalSpy activated(&first, &TSingleInstance::activationRequested);
        TSingleInstance second;
        // The second instance gets Activated, and the first hears one activation request.
        QCOMPARE(second.Acquire(), TInstanceCheck::Activated);
        QTRY_COMPARE(activated.size(), 1);
    }
    {
        // A run without a window holds the lock (on a thread of its own, as another process
        // would answer): a window hears that it is busy, another such run is refused.
        QThread thread;
        thread.start();
        // The quiet holder lives on its own thread, so it can answer the window's request while
        // the test thread blocks in Acquire.
        auto* run = new TSingleInstance;
        run->moveToThread(&thread);
        bool held = false;
        // AcquireQuietly runs on the thread that owns the object; the blocking call waits for its
        // result.
        QMetaObject::invokeMethod(
            run, [&] { held = run->AcquireQuietly(); }, Qt::BlockingQueuedConnection);
        QVERIFY(held);
        TSingleInstance window;
        // A window meeting a quiet holder gets Busy, and a second quiet run gets false.
        QCOMPARE(window.Acquire(), TInstanceCheck::Busy);
        TSingleInstance another;
        QVERIFY(!another.AcquireQuietly());
        // The holder is deleted on its own thread before the thread is stopped.
        QMetaObject::invokeMethod(
            run, [run] { delete run; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    TSingleInstance again; // the first one's end frees the name
    QCOMPARE(again.Acquire(), TInstanceCheck::First);

    Fixture f;
    TfrmVelmira w(f.store());
    w.show();
    w.setWindowState(Qt::WindowMinimized);
    // A minimized window comes back to a normal state.
    w.RestoreAndActivate();
    QVERIFY(!(w.windowState() & Qt::WindowMinimized));
}

void TestMainWindow::secondStartExitsAndActivatesTheFirst()
{
    // The program is looked for in the parent of the test's folder.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../velmira");
    QVERIFY(QFileInfo::exists(program));
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The runtime, config and data folders of both starts lie inside one temporary home, so they
    // share the lock's socket.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    QDir().mkpath(home.filePath(QStringLiteral("run")));
    // The runtime folder is made readable, writable and searchable by the owner only.
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(home.filePath(QStringLiteral("config/Velmira")));
    {
        // A provider and a course are preset, as in the start-up tests, so the first start does
        // not stop at the first-run prompt.
        QSettings s(home.filePath(QStringLiteral("config/Velmira/Velmira.ini")), QSettings::IniFormat);
        s.setValue(QStringLiteral("frmOption/gProvider"), QStringLiteral("6"));
        s.setValue(QStringLiteral("frmOption/gCourse"), QStringLiteral("0"));
    }
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {});
    QVERIFY(first.waitForStarted());
    // The socket file appearing shows the first start holds the lock.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.filePath(QStringLiteral("run/VelmiraMutex"))), 10000);

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {});
    // The second start ends by itself within 10 s with exit code 0, while the first keeps running.
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    // The first start is asked to end and must finish within 10 s.
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
}

int main(int argc, char* argv[])
{
    // The test home is set up before the application object is made.
    TTestHome home;
    // Qt needs this attribute set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // the web engine shares the GL context
    TVelmiraApplication app(argc, argv);                        // with the general error report
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
