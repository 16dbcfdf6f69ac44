/*
 * Tests TLoginDriver by standing in for both sides it talks to. FakePage plays the browser page,
 * recording navigations, stops, input values and body writes. FakeHost plays the owner, recording
 * the instruction line, hand-overs, abandons, questions and opened addresses. Each test builds a
 * Login fixture whose constructor stores credentials, selects a provider and course, attaches the
 * page and calls Begin. The test then feeds page events (PageLoadStarted, PageAddressChanged,
 * PageLoaded, PageTitleChanged, PageFailed) and checks what the fakes recorded. FakePage snapshots
 * what it is asked when the read is made and answers later, so tests can slip events in between a
 * read and its answer. The file also tests the free helpers AddressUnder, ExtractBetween,
 * CutAfter, WalletIndexReplacement and the two markup adjusters directly.
 */
#include "TestMain.h"
#include "catalogue/Endpoints.h"
#include "catalogue/ProviderCatalogue.h"
#include "login/LoginDriver.h"
#include "settings/NaviSettings.h"

#include <QtTest>
#include <deque>
#include <functional>

namespace {

// A page whose reads take what the document holds when they are asked, as the engine's scripts
// run in the order sent, and answer later: from the event loop (Queued), only when the test says
// (Held), or at once inside the call (Immediate).
class FakePage : public TLoginPage
{
public:
    // The mode is looked up inside Later on each read, so changing it only affects reads made
    // afterwards; answers already owed stay where they are.
    enum Answers { Queued, Held, Immediate };
    Answers answers = Queued;
    // Every address passed to Navigate, in call order; tests look at last() to see whether the
    // driver blanked the page with about:blank.
    QStringList navigations;
    int stops = 0;
    // When false, both reads answer std::nullopt, as a page with no document would;
    // framesAndDocumentlessEventsAreIgnored relies on this to see that the driver writes nothing.
    bool document = true;
    // Returned by ReadInputs; an element's position in this list is the index the driver passes to
    // SetInputValues.
    QList<TInputElement> inputs;
    // Last value written per input index. A missing key means the driver never wrote that input,
    // which formFilling shows as "-". An empty QString means an empty value was written.
    QMap<int, QString> values;
    QString body;
    int bodyWrites = 0;
    // Counts ReadInputs and ReadBodyHtml calls in every mode, Immediate included; zero proves the
    // driver asked the page nothing.
    int reads = 0;
    std::function<void()> beforeValues; // runs as values are written, before they land

    void Navigate(const QString& url) override { navigations << url; }
    void Stop() override { ++stops; }
    void ReadInputs(std::function<void(std::optional<QList<TInputElement>>)> done) override
    {
        // The answer is copied now, not when it is delivered, so later changes to inputs or
        // document leave an owed answer as it was asked.
        const auto answer = document ? std::optional(inputs) : std::nullopt;
        Later([done = std::move(done), answer] { done(answer); });
    }
    void SetInputValues(const QList<QPair<int, QString>>& v) override
    {
        // Runs before any value lands, so a test can see what the host showed at the moment of the
        // write; instructionBeforeTheFill records the instruction line here.
        if (beforeValues)
            beforeValues();
        // Writes to the same index overwrite, and nothing clears values between pages, so any fill
        // after completion or cancel would stay visible to the checks.
        for (const auto& [index, value] : v)
            values[index] = value;
    }
    void ReadBodyHtml(std::function<void(std::optional<QString>)> done) override
    {
        const auto answer = document ? std::optional(body) : std::nullopt;
        Later([done = std::move(done), answer] { done(answer); });
    }
    void SetBodyHtml(const QString& html) override
    {
        body = html;
        // Counts every body replacement; tests use it to show that a page was rewritten exactly
        // once, or not at all.
        ++bodyWrites;
    }

    int Pending() const { return int(pending.size()); }
    // Gives the oldest answer still owed.
    void AnswerNext()
    {
        // A failed QVERIFY returns from this void function, so an empty queue ends the call
        // instead of reaching front().
        QVERIFY(!pending.empty());
        // The answer is moved out and popped before it runs, so any reads it triggers queue behind
        // the older ones and Pending no longer counts it.
        const std::function<void()> answer = std::move(pending.front());
        pending.pop_front();
        answer();
    }
    // Lets the event loop run until every answer owed, and those they lead to, has come.
    [[nodiscard]] bool Settled() const
    {
        // qWaitFor keeps the event loop turning, which lets Queued timers fire, including answers
        // queued by earlier answers. In Held mode nothing answers by itself, so this waits the
        // full 5000 ms and returns false.
        return QTest::qWaitFor([this] { return pending.empty(); }, 5000);
    }

private:
    void Later(std::function<void()> answer)
    {
        // Counted before the mode check, so reads answered at once are included in reads too.
        ++reads;
        if (answers == Immediate) {
            // The driver's callback runs inside its own read call, before that call returns;
            // walletYahooPages repeats its checks in this mode to show the order still holds.
            answer();
            return;
        }
        // Queued and Held both park the answer here; only Queued also arms a timer below.
        pending.push_back(std::move(answer));
        if (answers == Queued)
            QTimer::singleShot(0, &context, [this] {
                if (!pending.empty())
                    AnswerNext();
            });
    }

    // Answers still owed, oldest at the front.
    std::deque<std::function<void()>> pending;
    QObject context;
};

class FakeHost : public TLoginOwner
{
public:
    // Last line passed to ShowLoginInstruction; stays empty if the driver never set one.
    QString instruction;
    int aborts = 0;
    // Counts AccessProven calls; tests expect at most one per login.
    int handOvers = 0;
    QStringList questions;
    // The reply every AskYesNo receives, given at once before AskYesNo returns.
    bool answer = false;
    QStringList opened;
    // Runs while a question is open, after it is recorded and before the reply, so
    // walletNoMembership can feed events at that moment.
    std::function<void()> duringQuestion;

    void ShowLoginInstruction(const QString& text) override { instruction = text; }
    void LoginAbandoned() override { ++aborts; }
    void AccessProven() override { ++handOvers; }
    // The browser road never refuses on its own: a page it cannot take abandons the login.
    void AccessRefused(const QString& message, TFailureClass) override { QFAIL(qPrintable(message)); }
    void AskYesNo(const QString& message, std::function<void(bool)> then) override
    {
        questions << message;
        if (duringQuestion)
            duringQuestion();
        // The reply is delivered synchronously inside the question call, so anything the driver
        // does on Yes or No has already happened when AskYesNo returns.
        then(answer);
    }
    void OpenOutside(const QString& url) override { opened << url; }
};

// Member order matters: driver is declared last so settings, catalogue and host exist when it
// takes them, and it is destroyed first, before the page and host it may still point at.
struct Login
{
    TNaviSettings settings;
    TProviderCatalogue catalogue;
    FakePage page;
    FakeHost host;
    TLoginDriver driver{settings, catalogue, host};

    Login(int provider, int course)
    {
        // Set before the driver begins, as the driver reads these when it fills pages.
        settings.gProvider = provider;
        settings.gCourse = course;
        settings.gUserName = QStringLiteral("member");
        settings.gPass = QStringLiteral("secret");
        // Four parts joined by ';', the shape bitCashParts shows is split into the four card
        // boxes.
        settings.gBitCash = QStringLiteral("あいうえ;かきくけ;さしすせ;たちつて");
        // Tables are initialised before SelectProviderCourse looks the pair up; the selection then
        // supplies gLoginPage and gMemberPage used throughout.
        catalogue.InitProviderTables();
        catalogue.SelectProviderCourse(provider, course);
        // The page is attached before Begin, so Begin's navigations (about:blank, then the login
        // page) are recorded; startAndStop checks exactly those two.
        driver.SetPage(&page);
        driver.Begin();
    }
};

// Builds a form as (type, name) pairs in list order; QLatin1String means only plain ASCII names
// can be given.
QList<TInputElement> formOf(std::initializer_list<std::pair<const char*, const char*>> fields)
{
    QList<TInputElement> inputs;
    for (const auto& [type, name] : fields)
        inputs.append({QLatin1String(type), QLatin1String(name)});
    return inputs;
}

// Title that, on the wallet course, leads to the registration question in walletNoMembership;
// other providers ignore it, as shown at the end of walletYahooPages.
const QString kNoMembership = QStringLiteral("Yahoo!ウォレット");

// fromUtf8 because several expected values are non-ASCII literals.
QStringList strings(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}
} // namespace

class TestLoginDriver : public QObject
{
    Q_OBJECT
private slots:
    // Each slot with a _data twin runs once per row that twin adds.
    void startAndStop();
    void formFilling_data();
    void formFilling();
    void bitCashParts_data();
    void bitCashParts();
    void instructionBeforeTheFill_data();
    void instructionBeforeTheFill();
    void framesAndDocumentlessEventsAreIgnored();
    void completion_data();
    void completion();
    void nothingAfterCompletion();
    void bitCashResult_data();
    void bitCashResult();
    void walletIndexRewritten();
    void walletIndexWithoutForm();
    void walletYahooPages_data();
    void walletYahooPages();
    void walletNoMembership_data();
    void walletNoMembership();
    void addressUnder_data();
    void addressUnder();
    void lookAlikeAddressesReceiveNothing_data();
    void lookAlikeAddressesReceiveNothing();
    void lateAnswers_data();
    void lateAnswers();
    void addressChangeWithinTheDocument_data();
    void addressChangeWithinTheDocument();
    void failedPages();
    void textRoutines_data();
    void textRoutines();
    void loginMarkup();
    void consentMarkup();
};

void TestLoginDriver::startAndStop()
{
    Login l(0, 1);
    // Begin blanks the page first, then opens the catalogue's login page.
    QCOMPARE(l.page.navigations, (QStringList{QStringLiteral("about:blank"), l.catalogue.gLoginPage}));
    // Completing by the window marks the driver done and counts the single hand-over checked at
    // the end.
    l.driver.FinishLogin();
    QVERIFY(l.driver.IsDone());
    const int stopsBefore = l.page.stops;
    // Cancel undoes the done state, stops once more and navigates back to about:blank.
    l.driver.Cancel();
    QVERIFY(!l.driver.IsDone());
    QCOMPARE(l.page.navigations.last(), QStringLiteral("about:blank"));
    QCOMPARE(l.page.stops, stopsBefore + 1);
    // about:blank matches no rule
    l.driver.PageLoaded(true, QStringLiteral("about:blank"));
    // Settled fails only if a Queued answer is still owed after five seconds; here none were asked
    // for.
    QVERIFY(l.page.Settled());
    l.driver.PageAddressChanged(QStringLiteral("about:blank"));
    QVERIFY(l.host.instruction.isEmpty());
    QCOMPARE(l.host.handOvers, 1); // the completion's own, none more
    // Neither the load nor the address change after Cancel made the driver read the page.
    QCOMPARE(l.page.reads, 0);
}

void TestLoginDriver::formFilling_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("instruction");
    // Each row fills only its own provider's name pair with the stored credentials. Row order of
    // the expected values follows the formOf list in formFilling. The hidden BiglobeId at index 11
    // is never written despite its name, so the input type counts too.
    QTest::addColumn<QStringList>("expected"); // per input: the value written, "-" for none
    // every form has the same inputs: text BiglobeId, password BiglobePwd, text username,
    // password password, text usr_id, password passwd, text ID, password IDPWD, text (no name),
    // password (no name), text login, hidden BiglobeId
    QTest::newRow("BIGLOBE") << 0 << "ユーザーIDとパスワードを入力し、[ログイン]ボタンを押してください。"
                             << strings(
                                    {"member", "secret", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"});
    // The credentials go to username and password, indexes 2 and 3; the other names are left
    // alone.
    QTest::newRow("@nifty") << 1 << "@nifty IDとパスワードを入力し、[ログイン]ボタンを押してください。"
                            << strings(
                                   {"-", "-", "member", "secret", "-", "-", "-", "-", "-", "-", "-", "-"});
    QTest::newRow("So-net") << 2 << "ユーザーIDとパスワードを入力し、[ログイン]ボタンを押してください。"
                            << strings(
                                   {"-", "-", "-", "-", "member", "secret", "-", "-", "-", "-", "-", "-"});
    // OCN and WebMoney need no stored credentials: what is stored (for another provider) never
    // reaches their pages, which get empty values
    QTest::newRow("OCN") << 3 << "IDとパスワードを入力し、[確認]ボタンを押してください。"
                         << strings({"-", "-", "-", "-", "-", "-", "", "", "-", "-", "-", "-"});
    // no field names: the inputs without a name receive the (empty) values
    QTest::newRow("WebMoney") << 4 << "WebMoneyプリペイド番号入力し、決済を完了してください。"
                              << strings({"-", "-", "-", "-", "-", "-", "-", "-", "", "", "-", "-"});
}

void TestLoginDriver::formFilling()
{
    QFETCH(int, provider);
    QFETCH(QString, instruction);
    QFETCH(QStringList, expected);
    Login l(provider, 0);
    l.page.inputs = formOf({{"text", "BiglobeId"},
                            {"password", "BiglobePwd"},
                            {"text", "username"},
                            {"password", "password"},
                            {"text", "usr_id"},
                            {"password", "passwd"},
                            {"text", "ID"},
                            {"password", "IDPWD"},
                            {"text", ""},
                            {"password", ""},
                            {"text", "login"},
                            {"hidden", "BiglobeId"}});
    l.driver.PageLoaded(true, l.catalogue.gLoginPage);
    QVERIFY(l.page.Settled());
    QCOMPARE(l.host.instruction, instruction);
    // value(i, "-") tells "never written" apart from "written empty", which the OCN and WebMoney
    // rows need.
    QStringList written;
    for (int i = 0; i < l.page.inputs.size(); ++i)
        written << l.page.values.value(i, QStringLiteral("-"));
    QCOMPARE(written, expected);

    // an empty stored value is written too, clearing the field
    Login empty(provider, 0);
    // Only the user name is cleared; the password and provider stay as in the first run.
    empty.settings.gUserName.clear();
    empty.page.inputs = l.page.inputs;
    empty.driver.PageLoaded(true, empty.catalogue.gLoginPage);
    QVERIFY(empty.page.Settled());
    // Same number of writes as the first run shows the empty user name was still written rather
    // than skipped.
    QCOMPARE(empty.page.values.size(), l.page.values.size());
    QVERIFY(empty.page.values.values().contains(QString()));
}

void TestLoginDriver::bitCashParts_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("parts");
    // Split on ';' into exactly four parts. "a;b;c" and "a;b;c;d;e" both fall back to four empty
    // strings, and so does an empty setting. ";;;" splits into four empty parts.
    QTest::newRow("four parts") << "あいうえ;かきくけ;さしすせ;たちつて"
                                << strings({"あいうえ", "かきくけ", "さしすせ", "たちつて"});
    QTest::newRow("three separators, empty parts") << ";;;" << strings({"", "", "", ""});
    QTest::newRow("empty") << "" << strings({"", "", "", ""});
    QTest::newRow("five parts") << "a;b;c;d;e" << strings({"", "", "", ""});
    QTest::newRow("three parts") << "a;b;c" << strings({"", "", "", ""});
}

void TestLoginDriver::bitCashParts()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, parts);
    // Provider 5, course 2; the form below is what gLoginPage serves in this test.
    Login l(5, 2);
    l.settings.gBitCash = stored;
    // the boxes in another order than their names; an input of another type is left alone
    l.page.inputs = formOf({{"text", "CARD_NUMBER3"},
                            {"text", "CARD_NUMBER1"},
                            {"password", ""},
                            {"text", "CARD_NUMBER4"},
                            {"text", "CARD_NUMBER2"},
                            {"text", "other"}});
    l.driver.PageLoaded(true, l.catalogue.gLoginPage);
    QVERIFY(l.page.Settled());
    QCOMPARE(l.host.instruction,
             QStringLiteral("BitCashのひらがなIDを入力し、[ログイン]ボタンを押してください。"));
    // Boxes are matched by name, not position: CARD_NUMBER1 sits at index 1 and gets part 0;
    // CARD_NUMBER2 at 4 gets part 1; CARD_NUMBER3 at 0 gets part 2; CARD_NUMBER4 at 3 gets part 3.
    QCOMPARE(l.page.values.value(1), parts[0]);
    QCOMPARE(l.page.values.value(4), parts[1]);
    QCOMPARE(l.page.values.value(0), parts[2]);
    QCOMPARE(l.page.values.value(3), parts[3]);
    QVERIFY(l.page.values.contains(2)); // an unnamed password input: BitCash names no password field
    QCOMPARE(l.page.values.value(2), QStringLiteral("secret"));
    // The text input named "other" at index 5 gets nothing.
    QVERIFY(!l.page.values.contains(5));
}

void TestLoginDriver::instructionBeforeTheFill_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("address"); // empty: the login page of the catalogue
    QTest::addColumn<QString>("instruction");
    QTest::newRow("BIGLOBE") << 0 << QString()
                             << "ユーザーIDとパスワードを入力し、[ログイン]ボタンを押してください。";
    QTest::newRow("OCN") << 3 << QString() << "IDとパスワードを入力し、[確認]ボタンを押してください。";
    QTest::newRow("BitCash") << 5 << QString()
                             << "BitCashのひらがなIDを入力し、[ログイン]ボタンを押してください。";
    // Provider 7 is reached on the login prefix with "=wallet" after it, not on the catalogue's
    // login page.
    QTest::newRow("Yahoo! JAPAN login")
        << 7 << TLoginDriver::YahooLoginPrefix() + QStringLiteral("=wallet")
        << "Yahoo! JAPAN IDとパスワードを入力し、[ログイン]ボタンを押してください。";
}

// The line says what to do before the form holds the values, as the login form is served.
void TestLoginDriver::instructionBeforeTheFill()
{
    QFETCH(int, provider);
    QFETCH(QString, address);
    QFETCH(QString, instruction);
    Login l(provider, 0);
    // One input name per provider in these rows, so each row has something to fill and causes
    // exactly one write.
    l.page.inputs =
        formOf({{"text", "BiglobeId"}, {"text", "ID"}, {"text", "CARD_NUMBER1"}, {"text", "login"}});
    QStringList seenAtWrite;
    // Appends the instruction each time values are written; one entry equal to the final line
    // means it was set before the only write.
    l.page.beforeValues = [&l, &seenAtWrite] { seenAtWrite << l.host.instruction; };
    l.driver.PageLoaded(true, address.isEmpty() ? l.catalogue.gLoginPage : address);
    QVERIFY(l.page.Settled());
    QCOMPARE(seenAtWrite, QStringList{instruction});
    QCOMPARE(l.host.instruction, instruction);
}

void TestLoginDriver::framesAndDocumentlessEventsAreIgnored()
{
    Login l(0, 0);
    l.page.inputs = formOf({{"text", "BiglobeId"}});
    // With false the event is dropped before any read, so reads stays zero.
    l.driver.PageLoaded(false, l.catalogue.gLoginPage);
    QCOMPARE(l.page.reads, 0);
    QVERIFY(l.host.instruction.isEmpty());
    QVERIFY(l.page.values.isEmpty());
    // The reads are now made but answer nullopt, and the driver sets neither the line nor any
    // value.
    l.page.document = false;
    l.driver.PageLoaded(true, l.catalogue.gLoginPage);
    QVERIFY(l.page.Settled());
    QVERIFY(l.host.instruction.isEmpty());
    QVERIFY(l.page.values.isEmpty());
}

void TestLoginDriver::completion_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("event"); // nav: navigate to the member page; title:<text>
    QTest::addColumn<bool>("completes");
    // Reaching the member page completes for these providers. Provider 1 completes only on its
    // exact title; provider 0 also completes on the title BiglobeNoEntryPage, with or without its
    // scheme.
    for (int provider : {0, 2, 3, 4, 5, 7})
        QTest::addRow("member page, provider %d", provider) << provider << "nav" << true;
    QTest::newRow("@nifty member page") << 1 << "nav" << false;
    QTest::newRow("@nifty title") << 1 << "title:リンヴェールOnLine - nifty" << true;
    QTest::newRow("@nifty other title") << 1 << "title:リンヴェールOnLine" << false;
    QTest::newRow("BIGLOBE no-entry, full address") << 0 << "title:noentry-full" << true;
    QTest::newRow("BIGLOBE no-entry, without scheme") << 0 << "title:noentry-bare" << true;
    QTest::newRow("So-net no-entry title") << 2 << "title:noentry-full" << false;
    QTest::newRow("nifty title for BIGLOBE") << 0 << "title:リンヴェールOnLine - nifty" << false;
}

void TestLoginDriver::completion()
{
    QFETCH(int, provider);
    QFETCH(QString, event);
    QFETCH(bool, completes);
    Login l(provider, 1);
    const QString noEntry = TLoginDriver::BiglobeNoEntryPage();
    if (event == QLatin1String("nav")) {
        l.driver.PageAddressChanged(l.catalogue.gMemberPage);
    } else {
        // mid(6) drops the six characters of "title:".
        QString title = event.mid(6);
        if (title == QLatin1String("noentry-full"))
            title = noEntry;
        else if (title == QLatin1String("noentry-bare"))
            title = noEntry.mid(noEntry.indexOf(QLatin1String("://")) + 3);
        l.driver.PageTitleChanged(title);
    }
    QCOMPARE(l.host.handOvers, completes ? 1 : 0);
    QCOMPARE(l.driver.IsDone(), completes);
    if (completes) {
        // Completion blanks the page like Cancel does: the last navigation is about:blank and at
        // least one Stop was made.
        QCOMPARE(l.page.navigations.last(), QStringLiteral("about:blank"));
        QVERIFY(l.page.stops >= 1);
    }
}

void TestLoginDriver::nothingAfterCompletion()
{
    Login l(0, 0);
    // Completes here, so every event after it must be ignored.
    l.driver.PageAddressChanged(l.catalogue.gMemberPage);
    QCOMPARE(l.host.handOvers, 1);
    l.page.inputs = formOf({{"text", "BiglobeId"}});
    l.driver.PageAddressChanged(l.catalogue.gMemberPage);
    l.driver.PageTitleChanged(TLoginDriver::BiglobeNoEntryPage());
    // Even a loaded login page with a matching form gets no read answer acted on: no fill and no
    // line.
    l.driver.PageLoaded(true, l.catalogue.gLoginPage);
    QVERIFY(l.page.Settled());
    QCOMPARE(l.host.handOvers, 1);
    QVERIFY(l.page.values.isEmpty());
    QVERIFY(l.host.instruction.isEmpty());
}

void TestLoginDriver::bitCashResult_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("handOvers");
    QTest::addColumn<int>("questions");
    QTest::addColumn<int>("opened");
    // Columns: page text, the host's reply, then expected hand-overs, questions and opened pages.
    // Only the validity text hands over. The unregistered text asks once and opens the
    // registration page on Yes. Any other text does nothing.
    QTest::newRow("valid") << "ID は 2027年1月31日まで有効です。" << false << 1 << 0 << 0;
    QTest::newRow("unregistered, yes") << "会員登録が完了しておりません" << true << 0 << 1 << 1;
    QTest::newRow("unregistered, no") << "会員登録が完了しておりません" << false << 0 << 1 << 0;
    QTest::newRow("other page") << "IDが違います" << true << 0 << 0 << 0;
}

void TestLoginDriver::bitCashResult()
{
    QFETCH(QString, body);
    QFETCH(bool, answer);
    QFETCH(int, handOvers);
    QFETCH(int, questions);
    QFETCH(int, opened);
    Login l(5, 0);
    l.page.body = body;
    l.host.answer = answer;
    // The same address serves every result, so the decision rests on the body text alone.
    l.driver.PageLoaded(true, TLoginDriver::BitCashResultPage());
    QVERIFY(l.page.Settled());
    QCOMPARE(l.host.handOvers, handOvers);
    QCOMPARE(l.host.questions.size(), questions);
    if (questions)
        QCOMPARE(l.host.questions[0],
                 QStringLiteral("このIDでまだ会員登録していない場合は、先に会員登録が必要になります。\r\n\r\n"
                                "今すぐ登録ページを開きますか？"));
    QCOMPARE(l.host.opened.size(), opened);
    if (opened)
        QCOMPARE(l.host.opened[0], TLoginDriver::BitCashRegistrationPage());
    QCOMPARE(l.host.aborts, 0); // the login stays open
    // the same page for another provider is nobody's result page
    Login other(0, 0);
    other.page.body = body;
    other.driver.PageLoaded(true, TLoginDriver::BitCashResultPage());
    QVERIFY(other.page.Settled());
    // Provider 0 on the result page neither hands over nor asks, whatever the body says.
    QCOMPARE(other.host.handOvers + other.host.questions.size(), 0);
}

void TestLoginDriver::walletIndexRewritten()
{
    Login l(7, 1); // course B member on the index page of course C
    // This form's action leads to login and must survive the rewrite; the "/buy" form is removed.
    const QString form = QStringLiteral("<form action=\"http://login/config/login?.src=w\" method=\"get\">"
                                        "<input type=\"submit\" value=\"ログイン\"></form>");
    l.page.body =
        QStringLiteral("<h1>x</h1><form action=\"/buy\"><input type=\"submit\" value=\"購入する\"></form>"
                       "<div>text</div>") +
        form + QStringLiteral("<p>　</p><div>footer</div>");
    // The index page of course 2 while the member's course is 1.
    l.driver.PageLoaded(true, l.driver.WalletIndexPage(2));
    QVERIFY(l.page.Settled());
    QCOMPARE(l.host.instruction, QStringLiteral("ボタンを押して、ログインページへ進んでください。"));
    // The body is replaced exactly once, with the whole document rebuilt from
    // WalletIndexReplacement.
    QCOMPARE(l.page.bodyWrites, 1);
    QVERIFY(l.page.body.contains(form));
    QVERIFY(!l.page.body.contains(QStringLiteral("action=\"/buy\"")));
    // The new page links to the member's own course index, WalletIndexPage(1), opening in a new
    // window.
    QVERIFY(l.page.body.contains(QStringLiteral("<a href=\"") + l.driver.WalletIndexPage(1) +
                                 QStringLiteral("\" target=\"_blank\">こちら</a>")));
    QVERIFY(l.page.body.contains(QStringLiteral("リンヴェールOnLine　Yahoo!ウォレット決済会員ページ")));
    QVERIFY(l.page.body.startsWith(
        QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"")));
    QVERIFY(l.page.values.isEmpty()); // nothing filled on the index page
    // The replacement template holds three table rows even with empty arguments.
    QCOMPARE(WalletIndexReplacement(QString(), QString()).count(QStringLiteral("<tr>")), 3);
}

void TestLoginDriver::walletIndexWithoutForm()
{
    Login l(7, 0);
    l.page.body = QStringLiteral("<div>no forms here</div>");
    // No form to keep: the login is abandoned and the body left untouched.
    l.driver.PageLoaded(true, l.driver.WalletIndexPage(0));
    QVERIFY(l.page.Settled());
    QCOMPARE(l.host.aborts, 1);
    QCOMPARE(l.page.bodyWrites, 0);
}

void TestLoginDriver::walletYahooPages_data()
{
    QTest::addColumn<int>("answers");
    // The same walk runs with answers after the call and within it; the outcome must not depend on
    // which.
    QTest::newRow("answers later") << int(FakePage::Queued);
    QTest::newRow("answers at once") << int(FakePage::Immediate);
}

void TestLoginDriver::walletYahooPages()
{
    QFETCH(int, answers);
    Login l(7, 0);
    l.page.answers = FakePage::Answers(answers);
    // the Yahoo! JAPAN login page: adjusted, then filled
    l.page.body =
        QStringLiteral("<input id=\"persistent\" type=\"checkbox\" checked=\"checked\"><a href=\"x\">x</a>");
    l.page.inputs = formOf({{"text", "login"}, {"password", "passwd"}});
    // Extra query text after "=wallet" still counts as the login page.
    l.driver.PageLoaded(true, TLoginDriver::YahooLoginPrefix() + QStringLiteral("=wallet&.done=x"));
    QVERIFY(l.page.Settled());
    QCOMPARE(l.host.instruction,
             QStringLiteral("Yahoo! JAPAN IDとパスワードを入力し、[ログイン]ボタンを押してください。"));
    // The remember-me box is disabled and unchecked in the rewritten body before the fill.
    QVERIFY(l.page.body.contains(QStringLiteral("disabled=\"disabled\"")));
    QVERIFY(!l.page.body.contains(QStringLiteral("checked=\"checked\"")));
    // login at index 0 gets the user name and passwd at index 1 the password.
    QCOMPARE(l.page.values.value(0), QStringLiteral("member"));
    QCOMPARE(l.page.values.value(1), QStringLiteral("secret"));

    // the consent page
    const QString footer =
        QStringLiteral("<a href=\"%1\">Yahoo! JAPAN</a>&nbsp;-&nbsp;<a href=\"%2\">ヘルプ</a>")
            .arg(TLoginDriver::YahooTopPage(), TLoginDriver::YahooHelpIndex());
    l.page.body = QStringLiteral("<p>注意事項</p>") + footer;
    l.driver.PageLoaded(true, TLoginDriver::YahooAuthRoot() + QStringLiteral("consent?x=1"));
    QVERIFY(l.page.Settled());
    QCOMPARE(l.host.instruction,
             QStringLiteral("「注意事項」を確認した後、[同意する]ボタンを押してください。"));
    QCOMPARE(l.page.body.count(QStringLiteral("target=\"_blank\"")), 2);

    // the top page aborts
    l.driver.PageLoaded(true, TLoginDriver::YahooTopPage());
    QVERIFY(l.page.Settled());
    QCOMPARE(l.host.aborts, 1);

    // another provider's login on the same pages: none of this
    Login other(0, 0);
    other.page.answers = FakePage::Answers(answers);
    other.page.body = footer;
    other.driver.PageLoaded(true, TLoginDriver::YahooTopPage());
    QVERIFY(other.page.Settled());
    other.driver.PageLoaded(true, TLoginDriver::YahooAuthRoot() + QStringLiteral("consent"));
    QVERIFY(other.page.Settled());
    // The no-membership title asks nothing for a provider other than the wallet one.
    other.driver.PageTitleChanged(kNoMembership);
    QCOMPARE(other.host.aborts, 0);
    QCOMPARE(other.page.bodyWrites, 0);
    QVERIFY(other.host.questions.isEmpty());
}

void TestLoginDriver::addressUnder_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("under");
    // Three kinds of prefix: a login address ending in a query key, an https root, and an http
    // folder with a port. The rows show a match needs the same scheme, host (any case), port (443
    // written or not) and path. For the login prefix, the path must be exact and the query must
    // start with the prefix's own.
    const QString login = QStringLiteral("https://login.example/config/login?.src");
    const QString root = QStringLiteral("https://auth.example/");
    const QString folder = QStringLiteral("http://127.0.0.1:8080/yahoo-auth/");
    QTest::newRow("login page") << QStringLiteral("https://login.example/config/login?.src=ym&.done=x")
                                << login << true;
    QTest::newRow("login, host in capitals")
        << QStringLiteral("https://LOGIN.example/config/login?.src=ym") << login << true;
    QTest::newRow("login, default port written")
        << QStringLiteral("https://login.example:443/config/login?.src") << login << true;
    // The prefix appearing inside another host's query or fragment does not count.
    QTest::newRow("login, prefix in the query of another host")
        << QStringLiteral("https://elsewhere.example/form?next=https://login.example/config/login?.src")
        << login << false;
    QTest::newRow("login, prefix in the fragment")
        << QStringLiteral("https://elsewhere.example/#https://login.example/config/login?.src") << login
        << false;
    // Text before '@' is user info, so the real host is evil.example.
    QTest::newRow("login, host as user name")
        << QStringLiteral("https://login.example@evil.example/config/login?.src") << login << false;
    QTest::newRow("login, longer host")
        << QStringLiteral("https://login.example.evil.example/config/login?.src") << login << false;
    QTest::newRow("login, host as suffix")
        << QStringLiteral("https://evil-login.example/config/login?.src") << login << false;
    QTest::newRow("login, plain http")
        << QStringLiteral("http://login.example/config/login?.src") << login << false;
    QTest::newRow("login, other port")
        << QStringLiteral("https://login.example:8443/config/login?.src") << login << false;
    QTest::newRow("login, longer path")
        << QStringLiteral("https://login.example/config/login2?.src") << login << false;
    QTest::newRow("login, path below")
        << QStringLiteral("https://login.example/config/login/x?.src") << login << false;
    // The query must begin with ".src"; "x=.src" fails.
    QTest::newRow("login, other query")
        << QStringLiteral("https://login.example/config/login?x=.src") << login << false;
    QTest::newRow("login, no query") << QStringLiteral("https://login.example/config/login") << login
                                     << false;
    QTest::newRow("root, any page") << QStringLiteral("https://auth.example/consent?x=1") << root << true;
    // The bare host counts as under the root even without the trailing slash.
    QTest::newRow("root, bare host") << QStringLiteral("https://auth.example") << root << true;
    QTest::newRow("root, in another address")
        << QStringLiteral("https://evil.example/?u=https://auth.example/") << root << false;
    QTest::newRow("root, backslash user trick")
        << QStringLiteral("https://evil.example\\@auth.example/") << root << false;
    QTest::newRow("folder, page inside")
        << QStringLiteral("http://127.0.0.1:8080/yahoo-auth/consent") << folder << true;
    QTest::newRow("folder, other port")
        << QStringLiteral("http://127.0.0.1:8081/yahoo-auth/consent") << folder << false;
    // The folder must end at its '/': "yahoo-auth-x" is not inside "yahoo-auth/".
    QTest::newRow("folder, look-alike folder")
        << QStringLiteral("http://127.0.0.1:8080/yahoo-auth-x/consent") << folder << false;
    // A broken percent escape makes the whole address fail.
    QTest::newRow("not an address") << QStringLiteral("https://login.example/config/login?.src%zz") << login
                                    << false;
    QTest::newRow("empty") << QString() << login << false;
}

void TestLoginDriver::addressUnder()
{
    QFETCH(QString, address);
    QFETCH(QString, prefix);
    QFETCH(bool, under);
    QCOMPARE(AddressUnder(address, prefix), under);
}

void TestLoginDriver::lookAlikeAddressesReceiveNothing_data()
{
    QTest::addColumn<QString>("address");
    // Built from the real prefixes, so each row places the genuine host or prefix where it does
    // not count.
    const QUrl login(TLoginDriver::YahooLoginPrefix());
    const QUrl auth(TLoginDriver::YahooAuthRoot());
    QTest::newRow("login prefix in a query")
        << QStringLiteral("https://elsewhere.example/form?next=") + TLoginDriver::YahooLoginPrefix();
    QTest::newRow("login host as user name")
        << QStringLiteral("https://%1@elsewhere.example%2?%3").arg(login.host(), login.path(), login.query());
    QTest::newRow("login host with a suffix")
        << QStringLiteral("https://%1.elsewhere.example%2?%3").arg(login.host(), login.path(), login.query());
    QTest::newRow("login over plain http")
        << QStringLiteral("http://%1%2?%3").arg(login.host(), login.path(), login.query());
    QTest::newRow("authentication root in a query")
        << QStringLiteral("https://elsewhere.example/consent?back=") + TLoginDriver::YahooAuthRoot();
    QTest::newRow("authentication host with a suffix")
        << QStringLiteral("https://%1.elsewhere.example/consent").arg(auth.host());
}

void TestLoginDriver::lookAlikeAddressesReceiveNothing()
{
    QFETCH(QString, address);
    Login l(7, 0);
    l.page.inputs = formOf({{"text", "login"}, {"password", "passwd"}});
    const QString footer =
        QStringLiteral("<a href=\"%1\">Yahoo! JAPAN</a>&nbsp;-&nbsp;<a href=\"%2\">ヘルプ</a>")
            .arg(TLoginDriver::YahooTopPage(), TLoginDriver::YahooHelpIndex());
    // The body holds both the checkbox and the footer, so any adjustment would show up as a body
    // write.
    l.page.body = QStringLiteral("<input id=\"persistent\" type=\"checkbox\">") + footer;
    l.driver.PageLoaded(true, address);
    QVERIFY(l.page.Settled());
    QVERIFY(l.page.values.isEmpty());
    // A look-alike address is not even read, so nothing could be filled or rewritten from it.
    QCOMPARE(l.page.reads, 0);
    QCOMPARE(l.page.bodyWrites, 0);
    QVERIFY(l.host.instruction.isEmpty());
    // the genuine page does receive them
    l.driver.PageLoaded(true, TLoginDriver::YahooLoginPrefix() + QStringLiteral("=wallet"));
    QVERIFY(l.page.Settled());
    QCOMPARE(l.page.values.value(0), QStringLiteral("member"));
    QCOMPARE(l.page.values.value(1), QStringLiteral("secret"));
}

void TestLoginDriver::walletNoMembership_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void TestLoginDriver::walletNoMembership()
{
    QFETCH(bool, answer);
    // Provider 7 on course 2; the Yes reply opens that course's index page.
    Login l(7, 2);
    l.host.answer = answer;
    // events arriving while the question is open do nothing
    l.host.duringQuestion = [&l] {
        // The driver already counts as done when it asks, so the events fed here are dropped.
        QVERIFY(l.driver.IsDone());
        l.driver.PageTitleChanged(kNoMembership);
        l.driver.PageAddressChanged(l.catalogue.gMemberPage);
    };
    l.driver.PageTitleChanged(kNoMembership);
    QCOMPARE(l.host.questions.size(), 1);
    QCOMPARE(l.host.questions[0],
             QStringLiteral("Yahoo!ウォレット決済で、指定コースのメンバー登録情報がありません。"
                            "先にメンバー登録を行う必要があります。\r\n今すぐ登録ページを開きますか？"));
    // The login ends as abandoned, never handed over, and the page is blanked.
    QCOMPARE(l.host.handOvers, 0);
    QCOMPARE(l.host.aborts, 1);
    QCOMPARE(l.host.opened, answer ? QStringList{l.driver.WalletIndexPage(2)} : QStringList());
    QCOMPARE(l.page.navigations.last(), QStringLiteral("about:blank"));
}

void TestLoginDriver::lateAnswers_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("page"); // the page whose read is still owed
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("answeredBefore"); // answers given before the event
    QTest::addColumn<QString>("event");      // what happens while an answer is owed
    QTest::addColumn<int>("handOvers");
    QTest::addColumn<int>("aborts");
    QTest::addColumn<int>("questions");
    QTest::addColumn<int>("bodyWrites");
    const QString valid = QStringLiteral("ID は 2027年1月31日まで有効です。");
    const QString unregistered = QStringLiteral("会員登録が完了しておりません");
    const QString yahooLogin =
        QStringLiteral("<input id=\"persistent\" type=\"checkbox\" checked=\"checked\">");
    // clang-format off
    QTest::newRow("BitCash result, then Abort")                   << 5 << "bitcash" << valid << 0 << "stop" << 0 << 0 << 0 << 0;
    QTest::newRow("BitCash unregistered, then Abort")             << 5 << "bitcash" << unregistered << 0 << "stop" << 0 << 0 << 0 << 0;
    QTest::newRow("BitCash result, then the member page")         << 5 << "bitcash" << valid << 0 << "memberPage" << 1 << 0 << 0 << 0;
    QTest::newRow("BitCash result, then completed by the window") << 5 << "bitcash" << valid << 0 << "complete" << 1 << 0 << 0 << 0;
    QTest::newRow("BitCash result, then done without a browser")  << 5 << "bitcash" << valid << 0 << "done" << 0 << 0 << 0 << 0;
    QTest::newRow("BitCash result reported twice")                << 5 << "bitcash" << valid << 0 << "sameAgain" << 1 << 0 << 0 << 0;
    QTest::newRow("login form, then Abort")                       << 0 << "login" << "" << 0 << "stop" << 0 << 0 << 0 << 0;
    QTest::newRow("login form, then another page")                << 0 << "login" << "" << 0 << "navigate" << 0 << 0 << 0 << 0;
    QTest::newRow("login form, then the same page again")         << 0 << "login" << "" << 0 << "reload" << 0 << 0 << 0 << 0;
    QTest::newRow("login form, then a page that fails")           << 0 << "login" << "" << 0 << "fail" << 0 << 0 << 0 << 0;
    QTest::newRow("login form, then a fresh start")               << 0 << "login" << "" << 0 << "start" << 0 << 0 << 0 << 0;
    QTest::newRow("Wallet index without form, then Abort")        << 7 << "walletIndex" << "<div>no form</div>" << 0 << "stop" << 0 << 0 << 0 << 0;
    QTest::newRow("Yahoo login, then no membership")              << 7 << "yahooLogin" << yahooLogin << 0 << "noMembership" << 0 << 1 << 1 << 0;
    QTest::newRow("Yahoo login adjusted, then Abort before fill") << 7 << "yahooLogin" << yahooLogin << 1 << "stop" << 0 << 0 << 0 << 1;
    // clang-format on
}

void TestLoginDriver::lateAnswers()
{
    QFETCH(int, provider);
    QFETCH(QString, page);
    QFETCH(QString, body);
    QFETCH(int, answeredBefore);
    QFETCH(QString, event);
    QFETCH(int, handOvers);
    QFETCH(int, aborts);
    QFETCH(int, questions);
    QFETCH(int, bodyWrites);
    Login l(provider, 0);
    // Held: every read waits for an explicit AnswerNext, so each event below lands while an answer
    // is owed.
    l.page.answers = FakePage::Held;
    l.page.body = body;
    // Holds the provider 0 pair and the login box name, so any fill would show.
    l.page.inputs = formOf({{"text", "BiglobeId"}, {"password", "BiglobePwd"}, {"text", "login"}});
    l.host.answer = true; // a question answered Yes opens a page
    const QMap<QString, QString> addresses{
        {QStringLiteral("bitcash"), TLoginDriver::BitCashResultPage()},
        {QStringLiteral("login"), l.catalogue.gLoginPage},
        {QStringLiteral("walletIndex"), l.driver.WalletIndexPage(0)},
        {QStringLiteral("yahooLogin"), TLoginDriver::YahooLoginPrefix() + QStringLiteral("=wallet")}};
    const QString address = addresses.value(page);
    l.driver.PageLoaded(true, address);
    for (int i = 0; i < answeredBefore; ++i)
        l.page.AnswerNext();
    // Exactly one read is owed when the event comes; on the adjusted row that is the inputs read
    // after the body read.
    QCOMPARE(l.page.Pending(), 1);

    // Keyed by the event column; a row naming an unknown event fails the check below.
    const QMap<QString, std::function<void()>> events{
        {QStringLiteral("stop"), [&l] { l.driver.Cancel(); }},
        {QStringLiteral("start"), [&l] { l.driver.Begin(); }},
        {QStringLiteral("memberPage"), [&l] { l.driver.PageAddressChanged(l.catalogue.gMemberPage); }},
        {QStringLiteral("complete"), [&l] { l.driver.FinishLogin(); }},
        {QStringLiteral("done"),
         [&l] { l.driver.SetPage(nullptr); }}, // the browser let go, as on the credit road
        {QStringLiteral("sameAgain"), [&l, address] { l.driver.PageLoaded(true, address); }},
        {QStringLiteral("navigate"),
         [&l] {
             l.driver.PageLoadStarted();
             l.driver.PageAddressChanged(QStringLiteral("https://elsewhere.example/"));
         }},
        {QStringLiteral("reload"),
         [&l] {
             l.driver.PageLoadStarted();
             l.driver.PageAddressChanged(l.catalogue.gLoginPage);
         }},
        {QStringLiteral("fail"),
         [&l] {
             l.driver.PageLoadStarted();
             l.driver.PageFailed(QStringLiteral("https://elsewhere.example/"));
         }},
        {QStringLiteral("noMembership"), [&l] { l.driver.PageTitleChanged(kNoMembership); }}};
    QVERIFY(events.contains(event));
    // The event runs with the read still owed.
    events[event]();
    // every answer still owed comes now, with those it leads to
    while (l.page.Pending() > 0)
        l.page.AnswerNext();

    QCOMPARE(l.host.handOvers, handOvers);
    QCOMPARE(l.host.aborts, aborts);
    QCOMPARE(l.host.questions.size(), questions);
    // Every question is answered Yes, so each one opens exactly one page.
    QCOMPARE(l.host.opened.size(), questions);
    QCOMPARE(l.page.bodyWrites, bodyWrites);
    // No row ends with a filled form: an answer arriving after the event never fills.
    QVERIFY(l.page.values.isEmpty());
    // The line as the event left it: a page that failed says so; the Yahoo! JAPAN login page
    // had its line set before it was adjusted, ahead of the fill that never came.
    QString instruction;
    if (event == QLatin1String("fail"))
        instruction = TLoginDriver::FailureInstruction();
    else if (page == QLatin1String("yahooLogin") && answeredBefore > 0)
        instruction = TLoginDriver::Instruction(pvWallet);
    QCOMPARE(l.host.instruction, instruction);
}

void TestLoginDriver::addressChangeWithinTheDocument_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("suffix");   // what the page puts on its address
    QTest::addColumn<bool>("answerFirst"); // the read is answered before the address changes
    // Four rows on the provider 0 login page: a query or fragment change, made before or after the
    // read is answered. Then one wallet row.
    for (const char* suffix : {"?tidied=1", "#tidied"})
        for (bool answerFirst : {false, true}) {
            QTest::addRow("BIGLOBE %s, %s", suffix, answerFirst ? "after the answer" : "while a read is owed")
                << 0 << QString::fromLatin1(suffix) << answerFirst;
        }
    QTest::newRow("Yahoo! JAPAN login, while a read is owed") << 7 << QStringLiteral("?tidied=1") << false;
}

// history.replaceState, pushState or a "#" change after the page has loaded is no new page: what
// was asked of the page is kept, and the form is filled.
void TestLoginDriver::addressChangeWithinTheDocument()
{
    QFETCH(int, provider);
    QFETCH(QString, suffix);
    QFETCH(bool, answerFirst);
    Login l(provider, 1);
    // Held, so the test decides whether the read is answered before or after the address change.
    l.page.answers = FakePage::Held;
    l.page.inputs = formOf(
        {{"text", "BiglobeId"}, {"password", "BiglobePwd"}, {"text", "login"}, {"password", "passwd"}});
    // The checkbox lets the wallet login page be adjusted; provider 0 ignores it.
    l.page.body = QStringLiteral("<input id=\"persistent\" type=\"checkbox\" checked=\"checked\">");
    const QString address = provider == pvWallet
                                ? TLoginDriver::YahooLoginPrefix() + QStringLiteral("=wallet")
                                : l.catalogue.gLoginPage;
    // The order of a real load: start, address, then loaded.
    l.driver.PageLoadStarted();
    l.driver.PageAddressChanged(address);
    l.driver.PageLoaded(true, address);
    if (answerFirst)
        l.page.AnswerNext();
    // Changing only the query or fragment keeps the owed reads valid; the fill still happens
    // below.
    l.driver.PageAddressChanged(address + suffix);
    while (l.page.Pending() > 0)
        l.page.AnswerNext();
    // Wallet login fields are login and passwd at indexes 2 and 3; provider 0's are at 0 and 1.
    const int id = provider == pvWallet ? 2 : 0;
    QCOMPARE(l.page.values.value(id), QStringLiteral("member"));
    QCOMPARE(l.page.values.value(id + 1), QStringLiteral("secret"));
    QCOMPARE(l.host.instruction, TLoginDriver::Instruction(provider));
}

void TestLoginDriver::failedPages()
{
    Login l(0, 0);
    l.page.inputs = formOf({{"text", "BiglobeId"}, {"password", "BiglobePwd"}});
    // the login page cannot be reached: the line says so and how to get out, nothing is read
    l.driver.PageLoadStarted();
    l.driver.PageAddressChanged(l.catalogue.gLoginPage);
    // The failure is reported for the page whose address just came, before any load finished.
    l.driver.PageFailed(l.catalogue.gLoginPage);
    QVERIFY(l.page.Settled());
    QCOMPARE(l.host.instruction, TLoginDriver::FailureInstruction());
    // The failure line also tells how to get out.
    QVERIFY(l.host.instruction.contains(QStringLiteral("[中止]")));
    QCOMPARE(l.page.reads, 0);
    QVERIFY(l.page.values.isEmpty());

    // loaded after all (the member reloads it): the form's own line and values
    l.driver.PageLoadStarted();
    // A later successful load replaces the failure line with the form's own and fills it.
    l.driver.PageLoaded(true, l.catalogue.gLoginPage);
    QVERIFY(l.page.Settled());
    QCOMPARE(l.host.instruction, TLoginDriver::Instruction(pvBiglobe));
    QCOMPARE(l.page.values.value(0), QStringLiteral("member"));

    // a later page fails, then one the driver does nothing on comes: the line it had comes back
    l.driver.PageLoadStarted();
    l.driver.PageFailed(QStringLiteral("https://elsewhere.example/"));
    // A failure on a later page shows the failure line again.
    QCOMPARE(l.host.instruction, TLoginDriver::FailureInstruction());
    l.driver.PageLoadStarted();
    // An address the driver does nothing with restores the line it had before the failure.
    l.driver.PageLoaded(true, QStringLiteral("https://elsewhere.example/help"));
    QVERIFY(l.page.Settled());
    QCOMPARE(l.host.instruction, TLoginDriver::Instruction(pvBiglobe));

    // the first page fails before any line was set: the waiting line comes back
    Login first(0, 0);
    first.driver.PageFailed(first.catalogue.gLoginPage);
    // The failure came before any line was set, so the line restored on the unrelated page is
    // MovingInstruction.
    first.driver.PageLoaded(true, QStringLiteral("https://elsewhere.example/"));
    QVERIFY(first.page.Settled());
    QCOMPARE(first.host.instruction, TLoginDriver::MovingInstruction());

    // after the hand-over and after Abort a failure changes nothing
    Login done(0, 0);
    done.driver.PageAddressChanged(done.catalogue.gMemberPage);
    QCOMPARE(done.host.handOvers, 1);
    // After the hand-over, failures no longer touch the line.
    done.driver.PageFailed(QStringLiteral("about:blank"));
    QVERIFY(done.host.instruction.isEmpty());
    Login stopped(0, 0);
    // With the page detached, a failure on the login page sets no line.
    stopped.driver.SetPage(nullptr);
    stopped.driver.PageFailed(stopped.catalogue.gLoginPage);
    QVERIFY(stopped.host.instruction.isEmpty());
}

void TestLoginDriver::textRoutines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("rest");
    // Found runs from the first start up to the first end, which is dropped; s keeps only what
    // follows the end. "ab<form x>f</form><p>z</p>tail" gives "<form x>f</form>" and "tail". With
    // no start or no end, s is untouched and found empty. Matching is case-sensitive.
    QTest::newRow("both") << "ab<form x>f</form><p>z</p>tail"
                          << "<form "
                          << "<p>z</p>"
                          << "<form x>f</form>"
                          << "tail";
    QTest::newRow("no start") << "abc"
                              << "<form "
                              << "<p>"
                              << ""
                              << "abc";
    QTest::newRow("no end") << "ab<form x>f"
                            << "<form "
                            << "<p>"
                            << ""
                            << "<form x>f";
    QTest::newRow("first occurrences") << "<form 1><p><form 2><p>"
                                       << "<form "
                                       << "<p>"
                                       << "<form 1>"
                                       << "<form 2><p>";
    QTest::newRow("case counts") << "<FORM x><p>"
                                 << "<form "
                                 << "<p>"
                                 << ""
                                 << "<FORM x><p>";
}

void TestLoginDriver::textRoutines()
{
    QFETCH(QString, text);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, found);
    QFETCH(QString, rest);
    QString s = text;
    // Starts non-empty to show that found is overwritten even when nothing matches.
    QString f = QStringLiteral("stale");
    ExtractBetween(s, start, end, f);
    QCOMPARE(f, found);
    QCOMPARE(s, rest);

    QString cut = QStringLiteral("a</form>b</form>c");
    // Drops everything through the first "</form>" and returns true; with no match it returns
    // false and leaves the text as it was.
    QVERIFY(CutAfter(cut, QStringLiteral("</form>")));
    QCOMPARE(cut, QStringLiteral("b</form>c"));
    QString none = QStringLiteral("abc");
    QVERIFY(!CutAfter(none, QStringLiteral("</form>")));
    QCOMPARE(none, QStringLiteral("abc"));
}

void TestLoginDriver::loginMarkup()
{
    const QString page =
        QStringLiteral("<INPUT id=\"persistent\" type=\"checkbox\" checked=\"checked\" value=\"y\">"
                       "<input id=\"persistent\" type=\"checkbox\" checked>"
                       "<a href=\"h1\">a</a> <A href=\"h2\">b</A> <a class=\"c\" href=\"h3\">c</a>");
    // Only the first persistent box is rewritten: checked goes, and disabled plus UNCHECKED follow
    // its id. Only "<a href" in exactly that case gains target="_blank".
    const QString adjusted = AdjustedYahooLoginMarkup(page);
    // only the first box, found whatever its case
    QVERIFY(adjusted.startsWith(QStringLiteral(
        "<INPUT id=\"persistent\" disabled=\"disabled\" UNCHECKED type=\"checkbox\" value=\"y\">")));
    QVERIFY(adjusted.contains(QStringLiteral("<input id=\"persistent\" type=\"checkbox\" checked>")));
    // every "<a href", exactly in that case
    QVERIFY(adjusted.contains(QStringLiteral("<a target=\"_blank\" href=\"h1\">")));
    QVERIFY(adjusted.contains(QStringLiteral("<A href=\"h2\">")));
    QVERIFY(adjusted.contains(QStringLiteral("<a class=\"c\" href=\"h3\">")));
    // A page with neither pattern comes back unchanged.
    QCOMPARE(AdjustedYahooLoginMarkup(QStringLiteral("<p>nothing</p>")), QStringLiteral("<p>nothing</p>"));
}

void TestLoginDriver::consentMarkup()
{
    const QString top = QStringLiteral("http://top/");
    const QString help = QStringLiteral("http://help/help/jp/");
    const QString footer = QStringLiteral("<A HREF=\"http://top/\">Yahoo! JAPAN</A>&nbsp;-&nbsp;"
                                          "<A HREF=\"http://help/help/jp/\">ヘルプ</A>");
    // Given the footer twice; only the first copy gets target="_blank" on its two links.
    const QString adjusted = AdjustedYahooConsentMarkup(QStringLiteral("x") + footer + footer, top, help);
    QCOMPARE(adjusted.count(QStringLiteral("target=\"_blank\"")), 2); // the first footer only
    QVERIFY(adjusted.endsWith(footer));
    // Text without the footer comes back unchanged.
    QCOMPARE(AdjustedYahooConsentMarkup(QStringLiteral("no footer"), top, help), QStringLiteral("no footer"));
}

// The entry point comes from TestMain.h and runs every private slot; because the Q_OBJECT class is
// declared in this .cpp, the moc output is included after it.
VELMIRA_TEST_GUILESS_MAIN(TestLoginDriver)
#include "tst_logindriver.moc"
