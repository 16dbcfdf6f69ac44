/*
 * Drives the browser road of the login. TLoginDriver takes the page events, decides from a
 * main-frame load's address alone which page it is, and only then reads the document to fill it,
 * rewrite it or end the login through the owner. Every read goes through InVisit, which ties the
 * answer to the FVisit value at the moment it was asked. Loads, failures, SetPage, Begin, Cancel
 * and FinishLogin bump that counter, so answers for a replaced document are dropped. The free
 * helpers compare addresses, cut markup and build the markup that the wallet steps write back with
 * SetBodyHtml.
 */
#include "login/LoginDriver.h"

#include "catalogue/Endpoints.h"
#include "catalogue/ProviderCatalogue.h"
#include "settings/NaviSettings.h"
#include "util/AnsiText.h"
#include "util/uniDivide.h"

#include <QRegularExpression>
#include <QUrl>

namespace {
// The empty page navigated to on Begin, Cancel, completion and the registration question, so the
// browser no longer holds the previous document.
const QString kBlank = QStringLiteral("about:blank");

// A text split at ";" when it gives exactly four pieces; otherwise four empty texts.
QStringList fourParts(const QString& text)
{
    const TDivide divide(ToAnsi(text), ';');
    QStringList parts;
    // Example: "a;b;c;d" gives its four pieces, while "a;b;c" or "a;b;c;d;e" gives four empty
    // texts. Either way a caller can index 0 to 3.
    if (divide.Count() == 4) {
        for (const QByteArray& piece : divide.Items())
            parts << FromAnsi(piece);
    } else {
        parts = QStringList(4, QString());
    }
    return parts;
}

QString withoutScheme(const QString& address)
{
    const qsizetype at = address.indexOf(QLatin1String("://"));
    return at < 0 ? address : address.mid(at + 3);
}
} // namespace

bool SameAddress(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const QUrl ua(a), ub(b);
    return ua.isValid() && ub.isValid() && ua.toString(QUrl::FullyEncoded) == ub.toString(QUrl::FullyEncoded);
}

namespace {
int effectivePort(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}
} // namespace

bool AddressUnder(const QString& address, const QString& prefix)
{
    const QUrl url(address, QUrl::StrictMode);
    const QUrl base(prefix, QUrl::StrictMode);
    // An address or prefix malformed under StrictMode never matches, and neither does a prefix
    // without a host.
    if (!url.isValid() || !base.isValid() || base.host().isEmpty())
        return false;
    // QUrl has already lower-cased scheme and host and taken user names out of the host.
    if (url.scheme() != base.scheme() || url.host(QUrl::FullyEncoded) != base.host(QUrl::FullyEncoded) ||
        effectivePort(url) != effectivePort(base))
        return false;
    const QString path = url.path(QUrl::FullyEncoded);
    const QString basePath = base.path(QUrl::FullyEncoded);
    if (base.hasQuery())
        return path == basePath && url.hasQuery() &&
               url.query(QUrl::FullyEncoded).startsWith(base.query(QUrl::FullyEncoded));
    if (basePath.isEmpty() || basePath.endsWith(QLatin1Char('/')))
        return path.startsWith(basePath) || (basePath == QLatin1String("/") && path.isEmpty());
    return path == basePath || path.startsWith(basePath + QLatin1Char('/'));
}

bool CutAfter(QString& S, const QString& Marker)
{
    // Case-sensitive, first occurrence. Cutting "x</form>y" after "</form>" leaves "y"; without
    // the marker S is left untouched and false is returned.
    const qsizetype at = S.indexOf(Marker, 0, Qt::CaseSensitive);
    if (at < 0)
        return false;
    S = S.mid(at + Marker.size());
    return true;
}

void ExtractBetween(QString& S, const QString& StartMarker, const QString& EndMarker, QString& Found)
{
    // Found is emptied first, so a missing marker always leaves it empty, yet a found start still
    // cuts S. Example: start "[", end "]", S "a[b]c" gives Found "[b" and S "c": the start marker
    // stays in Found and the end marker is dropped.
    Found.clear();
    const qsizetype start = S.indexOf(StartMarker, 0, Qt::CaseSensitive);
    if (start < 0)
        return;
    S = S.mid(start);
    const qsizetype end = S.indexOf(EndMarker, 0, Qt::CaseSensitive);
    if (end < 0)
        return;
    Found = S.left(end);
    S = S.mid(end + EndMarker.size());
}

QString WalletIndexReplacement(const QString& form, const QString& link)
{
    const QChar ideographicSpace(0x3000);
    QString page;
    page += QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">");
    page += QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"ja\" lang=\"ja\">");
    page +=
        QStringLiteral("<head><title>リンヴェールOnLine") + ideographicSpace +
        QStringLiteral("Yahoo!ウォレット決済会員ページ</title>"
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=shift_jis\" />"
                       "<link href=\"./images_credit/regist_bc.css\" rel=\"stylesheet\" type=\"text/css\" />"
                       "</head>");
    page += QStringLiteral("<body><div id=\"wrapper\"><div align=\"center\">"
                           "<table width=\"580\" border=\"0\" cellspacing=\"0\" cellpadding=\"5\" "
                           "style=\"font-size:14px; \">");
    page += QStringLiteral("<tr><td align=\"left\" bgcolor=\"#CCFFFF\"><div align=\"center\">"
                           "リンヴェールOnLineログイン方法</div></td></tr>");
    // The link is HTML-escaped because it lands inside an href attribute. The form markup further
    // down goes in unescaped, so it stays working markup.
    page +=
        QStringLiteral(
            "<tr><td align=\"left\">メンバーページへアクセスする場合には、下記ログインボタンをクリックして"
            "ログイン画面へ進んでください。<br /><br /><font color=\"#ff0000\">"
            "※Yahoo!ウォレット決済で、既にメンバー登録を完了している必要があります。"
            "まだメンバー登録をしていない場合は、<b><a href=\"") +
        link.toHtmlEscaped() +
        QStringLiteral("\" target=\"_blank\">こちら</a></b>から[購入する]ボタンを押し"
                       "「メンバー登録（決済）ページ」へ進んでください。</font><br /><br /></td></tr>");
    page += QStringLiteral("<tr><td align=\"center\">") + form + QStringLiteral("</td></tr>");
    page +=
        QStringLiteral("</table><p>") + ideographicSpace + QStringLiteral("</p></div></div></body></html>");
    return page;
}

QString AdjustedYahooLoginMarkup(const QString& html)
{
    QString text = html;
    const QString box = QStringLiteral("<input id=\"persistent\" ");
    // Only the first such tag is changed, found case-insensitively. The trailing space belongs to
    // the match, so the insertion lands where the next attribute begins.
    const qsizetype at = text.indexOf(box, 0, Qt::CaseInsensitive);
    if (at >= 0) {
        const qsizetype attributes = at + box.size();
        text.insert(attributes, QStringLiteral("disabled=\"disabled\" UNCHECKED "));
        // This engine writes a ticked box as checked="checked"; unticked means without it.
        const qsizetype tagEnd = text.indexOf(QLatin1Char('>'), attributes);
        // If no ">" follows the insertion, indexOf gives -1 and the tag keeps only the inserted
        // attributes.
        if (tagEnd > attributes) {
            QString tag = text.mid(attributes, tagEnd - attributes);
            // The pattern needs the start or whitespace before "checked". So the inserted
            // "UNCHECKED" survives, while ` type="checkbox" checked="checked" /` becomes `
            // type="checkbox" /`.
            static const QRegularExpression checked(QStringLiteral("(^|\\s)checked(=\"[^\"]*\")?(?=\\s|/|$)"),
                                                    QRegularExpression::CaseInsensitiveOption);
            tag.replace(checked, QString());
            text.replace(attributes, tagEnd - attributes, tag);
        }
    }
    // Only the exact, case-sensitive text "<a href" is changed; an anchor written another way
    // keeps its own target.
    text.replace(QStringLiteral("<a href"), QStringLiteral("<a target=\"_blank\" href"), Qt::CaseSensitive);
    return text;
}

QString AdjustedYahooConsentMarkup(const QString& html, const QString& topPage, const QString& helpIndex)
{
    const QString footer =
        QStringLiteral("<a href=\"%1\">Yahoo! JAPAN</a>&nbsp;-&nbsp;<a href=\"%2\">ヘルプ</a>")
            .arg(topPage, helpIndex);
    // Only the first footer, found case-insensitively, is replaced; a page without it comes back
    // as it was.
    const qsizetype at = html.indexOf(footer, 0, Qt::CaseInsensitive);
    if (at < 0)
        return html;
    const QString blank = QStringLiteral("<a target=\"_blank\" href=\"%1\">Yahoo! JAPAN</a>&nbsp;-&nbsp;"
                                         "<a target=\"_blank\" href=\"%2\">ヘルプ</a>")
                              .arg(topPage, helpIndex);
    QString text = html;
    text.replace(at, footer.size(), blank);
    return text;
}

// Settings, catalogue and owner are held by reference and must outlive the driver. There is no
// page until SetPage gives one.
TLoginDriver::TLoginDriver(const TNaviSettings& settings, const TProviderCatalogue& catalogue,
                           TLoginOwner& owner)
    : FSettings(settings), FCatalogue(catalogue), FOwner(owner)
{
}

// Each fixed address is built by EndpointUrl from an endpoint, a scheme and a path. PageLoaded and
// PageTitleChanged compare the browser's addresses and titles against these.
QString TLoginDriver::BitCashResultPage()
{
    return EndpointUrl(TEndpoint::ServiceMain, QStringLiteral("https"),
                       QStringLiteral("/bitcash/auth/login.cgi"));
}

QString TLoginDriver::BitCashRegistrationPage()
{
    return EndpointUrl(TEndpoint::ServiceMain, QStringLiteral("http"),
                       QStringLiteral("/dazorezazi/touroku/step2_bitcash.html"));
}

QString TLoginDriver::BiglobeNoEntryPage()
{
    return EndpointUrl(TEndpoint::ServiceBiglobe, QStringLiteral("http"), QStringLiteral("/no_entry.html"));
}

QString TLoginDriver::YahooTopPage()
{
    return EndpointUrl(TEndpoint::YahooTop, QStringLiteral("http"), QStringLiteral("/"));
}

QString TLoginDriver::YahooHelpIndex()
{
    return EndpointUrl(TEndpoint::YahooHelp, QStringLiteral("http"), QStringLiteral("/help/jp/"));
}

QString TLoginDriver::YahooAuthRoot()
{
    return EndpointUrl(TEndpoint::YahooAuth, QStringLiteral("https"), QStringLiteral("/"));
}

QString TLoginDriver::YahooLoginPrefix()
{
    return EndpointUrl(TEndpoint::YahooLogin, QStringLiteral("https"), QStringLiteral("/config/login?.src"));
}

QString TLoginDriver::WalletIndexPage(int course) const
{
    // The bound is checked before gProviderTable is indexed: -1 or CourseCount give an empty text,
    // which OfferWalletRegistration treats as no link.
    if (course < 0 || course >= CourseCount)
        return {};
    return FCatalogue.gProviderTable[TProviderCatalogue::EntryIndex(ukLoginPage, pvWallet, course)];
}

QString TLoginDriver::Instruction(int provider)
{
    // A provider without a case here gets an empty line.
    switch (provider) {
    case pvBiglobe:
    case pvSonet:
        return QStringLiteral("ユーザーIDとパスワードを入力し、[ログイン]ボタンを押してください。");
    case pvNifty:
        return QStringLiteral("@nifty IDとパスワードを入力し、[ログイン]ボタンを押してください。");
    case pvOcn:
        return QStringLiteral("IDとパスワードを入力し、[確認]ボタンを押してください。");
    case pvWebMoney:
        return QStringLiteral("WebMoneyプリペイド番号入力し、決済を完了してください。");
    case pvBitCash:
        return QStringLiteral("BitCashのひらがなIDを入力し、[ログイン]ボタンを押してください。");
    case pvWallet:
        return QStringLiteral("Yahoo! JAPAN IDとパスワードを入力し、[ログイン]ボタンを押してください。");
    default:
        return {};
    }
}

QString TLoginDriver::MovingInstruction()
{
    return QStringLiteral("ログインページに移動中です。しばらくお待ちください。");
}

QString TLoginDriver::FailureInstruction()
{
    return QStringLiteral("ページを表示できませんでした。[中止]ボタンを押し、接続し直してください。");
}

void TLoginDriver::SetInstruction(const QString& text)
{
    // Kept in FInstruction so PageLoaded can bring it back after a failed page. The failure flag
    // is cleared because this line replaces the failure line.
    FInstruction = text;
    FShowingFailure = false;
    FOwner.ShowLoginInstruction(text);
}

template <typename T>
std::function<void(std::optional<T>)> TLoginDriver::InVisit(std::function<void(const T&)> then)
{
    // FVisit is copied at wrap time. The answer is dropped if the counter has moved since, the
    // login is done, the page is gone or no document came. Example: a read asked at visit 7 is
    // dropped once PageLoadStarted makes it 8.
    return [this, visit = FVisit, then = std::move(then)](std::optional<T> answer) {
        if (visit != FVisit || FDone || !FPage || !answer)
            return;
        then(*answer);
    };
}

void TLoginDriver::Begin()
{
    // Clearing FDone lets events act again, and the bump voids answers still due from an earlier
    // login. The moving line is only stored, not shown, so it is what PageLoaded restores if the
    // first page fails.
    FDone = false;
    ++FVisit;
    FInstruction = MovingInstruction();
    FShowingFailure = false;
    // Without a page nothing is navigated, and SetPage alone never starts the login page.
    if (!FPage)
        return;
    FPage->Navigate(kBlank);
    FPage->Navigate(FCatalogue.gLoginPage);
}

void TLoginDriver::Cancel()
{
    FDone = false;
    ++FVisit;
    FInstruction = MovingInstruction();
    FShowingFailure = false;
    if (!FPage)
        return;
    FPage->Navigate(kBlank);
    FPage->Stop();
}

void TLoginDriver::FinishLogin()
{
    // FDone and the bump come before Stop and the blank navigation, so events these raise and
    // answers still due do nothing. The owner hears last.
    FDone = true;
    ++FVisit;
    if (FPage) {
        FPage->Stop();
        FPage->Navigate(kBlank);
    }
    FOwner.AccessProven();
}

QList<QPair<int, QString>> TLoginDriver::FormValues(const QList<TInputElement>& inputs) const
{
    QList<QPair<int, QString>> values;
    const bool bitCash = FSettings.gProvider == pvBitCash;
    // OCN and WebMoney need no stored credentials: their pages get empty values, never an ID or
    // a password kept for another provider.
    const bool noCredentials = FSettings.gProvider == pvOcn || FSettings.gProvider == pvWebMoney;
    const QString user = noCredentials ? QString() : FSettings.gUserName;
    const QString pass = noCredentials ? QString() : FSettings.gPass;
    const QStringList parts = bitCash ? fourParts(FSettings.gBitCash) : QStringList();
    // For pvBitCash, gIdField holds four field names and gBitCash four values, paired by position:
    // a text input named names[2] receives parts[2]. The password still comes from gPassField.
    const QStringList names = bitCash ? fourParts(FCatalogue.gIdField) : QStringList();
    // Example: with gIdField "user" and gPassField "pw", inputs text "user", password "pw", text
    // "q" give [(0, user), (1, pass)]. Other input types never get a value, and every input with a
    // matching name gets one.
    for (int i = 0; i < inputs.size(); ++i) {
        const TInputElement& input = inputs[i];
        if (input.type == QLatin1String("text")) {
            if (bitCash) {
                for (int k = 0; k < 4; ++k)
                    if (input.name == names[k])
                        values.append({i, parts[k]});
            } else if (input.name == FCatalogue.gIdField) {
                values.append({i, user});
            }
        } else if (input.type == QLatin1String("password") && input.name == FCatalogue.gPassField) {
            values.append({i, pass});
        }
    }
    return values;
}

void TLoginDriver::PageLoadStarted()
{
    // A new main document voids every read still pending for the last one.
    ++FVisit;
}

void TLoginDriver::PageFailed(const QString& url)
{
    Q_UNUSED(url);
    // The counter is bumped even when the login is done, so no answer for the failed document
    // runs. The failure line goes straight to the owner, not through SetInstruction, so
    // FInstruction keeps the line to bring back.
    ++FVisit;
    if (FDone || !FPage)
        return;
    // The line stops asking for what the page cannot take, and says how to get out.
    FShowingFailure = true;
    FOwner.ShowLoginInstruction(FailureInstruction());
}

void TLoginDriver::PageLoaded(bool mainFrame, const QString& url)
{
    // Only main-frame loads bump FVisit, and they do so before any read is asked below, so those
    // reads belong to this document while a frame loading inside it voids nothing.
    if (mainFrame)
        ++FVisit;
    if (FDone || !FPage || !mainFrame)
        return;
    // A page has come after one that failed: the line says again what it said before.
    if (FShowingFailure)
        SetInstruction(FInstruction);
    const int provider = FSettings.gProvider;
    // Which page this is follows from its address alone; the document is read only for a page
    // the driver acts on.
    enum { None, BitCashResult, WalletIndex, YahooTop, YahooConsent, LoginForm } page = None;
    // The order settles overlaps: the pvBitCash result page first, then for pvWallet each course's
    // index page, the top page and anything under the auth root. Only an address still
    // unclassified can be the login form.
    if (provider == pvBitCash && SameAddress(url, BitCashResultPage())) {
        page = BitCashResult;
    } else if (provider == pvWallet) {
        for (int course = 0; course < CourseCount && page == None; ++course)
            if (SameAddress(url, WalletIndexPage(course)))
                page = WalletIndex;
        if (page == None && SameAddress(url, YahooTopPage()))
            page = YahooTop;
        else if (page == None && AddressUnder(url, YahooAuthRoot()))
            page = YahooConsent;
    }
    if (page == None && (SameAddress(url, FCatalogue.gLoginPage) ||
                         (provider == pvWallet && AddressUnder(url, YahooLoginPrefix()))))
        page = LoginForm;

    switch (page) {
    case BitCashResult:
        FPage->ReadBodyHtml(InVisit<QString>([this](const QString& body) {
            // A body with the first phrase proves the login, and one with the second asks about
            // registering. With neither, nothing happens. The answer lambda holds only the owner,
            // and a No leaves the login running.
            if (body.contains(QStringLiteral("まで有効です"))) {
                FinishLogin();
            } else if (body.contains(QStringLiteral("会員登録が完了しておりません"))) {
                TLoginOwner& owner = FOwner;
                FOwner.AskYesNo(
                    QStringLiteral("このIDでまだ会員登録していない場合は、先に会員登録が必要になります。"
                                   "\r\n\r\n今すぐ登録ページを開きますか？"),
                    [&owner](bool yes) {
                        if (yes)
                            owner.OpenOutside(BitCashRegistrationPage());
                    });
            }
        }));
        break;
    case WalletIndex:
        RewriteWalletIndexPage();
        break;
    case YahooTop:
        // Like every page, the top page counts only once it has a document.
        FPage->ReadBodyHtml(InVisit<QString>([this](const QString&) { FOwner.LoginAbandoned(); }));
        break;
    case YahooConsent:
        AdjustYahooConsentPage();
        break;
    case LoginForm:
        // For pvWallet the markup is rewritten first, and the form is filled afterwards from
        // within AdjustYahooLoginPage.
        if (provider == pvWallet)
            AdjustYahooLoginPage();
        else
            FillLoginForm();
        break;
    case None:
        break;
    }
}

void TLoginDriver::FillLoginForm()
{
    FPage->ReadInputs(InVisit<QList<TInputElement>>([this](const QList<TInputElement>& inputs) {
        // The line first, then the values, in the order the login form is served.
        SetInstruction(Instruction(FSettings.gProvider));
        FPage->SetInputValues(FormValues(inputs));
    }));
}

void TLoginDriver::PageAddressChanged(const QString& url)
{
    // A new document has already begun with PageLoadStarted; an address change within the
    // document keeps what was asked of it.
    if (FDone || FSettings.gProvider == pvNifty)
        return;
    if (!FCatalogue.gMemberPage.isEmpty() && SameAddress(url, FCatalogue.gMemberPage))
        FinishLogin();
}

void TLoginDriver::PageTitleChanged(const QString& text)
{
    if (FDone)
        return;
    switch (FSettings.gProvider) {
    case pvNifty:
        // Only this exact title counts.
        if (text == QStringLiteral("リンヴェールOnLine - nifty"))
            FinishLogin();
        break;
    case pvBiglobe: {
        // A page without a title shows its address, which this engine gives without the scheme.
        const QString noEntry = BiglobeNoEntryPage();
        if (text == noEntry || text == withoutScheme(noEntry))
            FinishLogin();
        break;
    }
    case pvWallet:
        // This title leads to the registration question, not to FinishLogin.
        if (text == QStringLiteral("Yahoo!ウォレット"))
            OfferWalletRegistration();
        break;
    default:
        break;
    }
}

void TLoginDriver::RewriteWalletIndexPage()
{
    FPage->ReadBodyHtml(InVisit<QString>([this](const QString& body) {
        // The line is set before the markup check, so it shows even when the login is then
        // abandoned.
        SetInstruction(QStringLiteral("ボタンを押して、ログインページへ進んでください。"));
        QString text = body;
        // Cutting drops everything up to the first "</form>", so the form taken is the next "<form
        // " after it, up to the paragraph holding only U+3000. If that end is missing, form stays
        // empty and the replacement gets an empty form cell.
        if (!CutAfter(text, QStringLiteral("</form>"))) {
            FOwner.LoginAbandoned();
            return;
        }
        QString form;
        ExtractBetween(text, QStringLiteral("<form "),
                       QStringLiteral("<p>") + QChar(0x3000) + QStringLiteral("</p>"), form);
        // The link comes from gCourse, so a course out of range gives an empty href.
        FPage->SetBodyHtml(WalletIndexReplacement(form, WalletIndexPage(FSettings.gCourse)));
    }));
}

void TLoginDriver::AdjustYahooLoginPage()
{
    FPage->ReadBodyHtml(InVisit<QString>([this](const QString& body) {
        SetInstruction(Instruction(pvWallet));
        // The body write comes before FillLoginForm's read, and the page answers a read only after
        // earlier writes, so the inputs read are those of the rewritten markup.
        FPage->SetBodyHtml(AdjustedYahooLoginMarkup(body));
        FillLoginForm();
    }));
}

void TLoginDriver::AdjustYahooConsentPage()
{
    FPage->ReadBodyHtml(InVisit<QString>([this](const QString& body) {
        // The markup is written first and the line set after it, both only for the current visit.
        FPage->SetBodyHtml(AdjustedYahooConsentMarkup(body, YahooTopPage(), YahooHelpIndex()));
        SetInstruction(QStringLiteral("「注意事項」を確認した後、[同意する]ボタンを押してください。"));
    }));
}

void TLoginDriver::OfferWalletRegistration()
{
    // FDone is set without a bump. Pending answers still fail InVisit's FDone check, and events
    // raised by Stop and the blank navigation do nothing.
    FDone = true;
    if (FPage) {
        FPage->Stop();
        FPage->Navigate(kBlank);
    }
    // The connection ends once the member has answered; the driver may be gone by then.
    TLoginOwner& owner = FOwner;
    FOwner.AskYesNo(
        QStringLiteral("Yahoo!ウォレット決済で、指定コースのメンバー登録情報がありません。"
                       "先にメンバー登録を行う必要があります。\r\n今すぐ登録ページを開きますか？"),
        [&owner, link = WalletIndexPage(FSettings.gCourse)](bool yes) {
            if (yes && !link.isEmpty())
                owner.OpenOutside(link);
            owner.LoginAbandoned();
        });
}
