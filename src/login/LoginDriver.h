#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

class TProviderCatalogue;
struct TNaviSettings;

// One INPUT element of the document, in document order.
struct TInputElement
{
    QString type; // as the browser reports it: "text", "password", ...
    QString name; // empty when the element has none
};

// What the login driver needs of the browser: navigation, and reads and writes of the document.
// The real one wraps the embedded web engine; tests use a fake.
//
// A read answers later through its callback, after every write asked before it has been done.
// An empty answer means the page has no document (or the engine never answered). A read whose
// document a new navigation replaces may go unanswered, and none answers once the page is gone.
class TLoginPage
{
public:
    virtual ~TLoginPage() = default;
    virtual void Navigate(const QString& url) = 0;
    virtual void Stop() = 0;
    virtual void ReadInputs(std::function<void(std::optional<QList<TInputElement>>)> done) = 0;
    // Values by position in the inputs read.
    virtual void SetInputValues(const QList<QPair<int, QString>>& values) = 0;
    virtual void ReadBodyHtml(std::function<void(std::optional<QString>)> done) = 0;
    virtual void SetBodyHtml(const QString& html) = 0;
};

// What the login driver needs of the main window.
class TLoginHost
{
public:
    virtual ~TLoginHost() = default;
    virtual void SetInstruction(const QString& text) = 0; // the login page's lblSetsumei
    virtual void Abort() = 0;                             // as the toolbar's Abort
    virtual void HandOver() = 0;                          // status bar, download page, list
    // The information dialog with Yes and No; then gets true for Yes, whenever the member answers.
    virtual void AskYesNo(const QString& message, std::function<void(bool yes)> then) = 0;
    virtual void OpenInDefaultBrowser(const QString& url) = 0;
};

// Logs the member in on the provider's own pages: recognises the pages the browser reports,
// fills the login form with the stored credentials (never submits it), sets the instruction line,
// and hands over when a page proves the login. Every event does nothing once FDone is set, and
// an answer of the page does nothing once the visit of the page that asked for it is over.
class TLoginDriver
{
public:
    TLoginDriver(const TNaviSettings& settings, const TProviderCatalogue& catalogue, TLoginHost& host);

    void SetPage(TLoginPage* page)
    {
        FPage = page;
        ++FVisit;
    }
    TLoginPage* Page() const { return FPage; }

    // The login has handed over, or ended at a registration question: the browser's events
    // change nothing until the next StartLogin.
    bool IsDone() const { return FDone; }

    void StartLogin();
    void StopLogin(); // Abort: FDone cleared, about:blank, stopped
    void LoginCompleted();

    // The browser's events. mainFrame is false for a frame inside the page.
    // A new document begins to load in the main frame: what was asked of the last one is void.
    // An address change within the document (history.replaceState, pushState, a "#" change)
    // is no new document and reports only NavigateComplete2.
    void WebBrowser1LoadStarted();
    void WebBrowser1DocumentComplete(bool mainFrame, const QString& url);
    void WebBrowser1NavigateComplete2(const QString& url);
    void WebBrowser1TitleChange(const QString& text);
    // The main frame's page could not be loaded (no connection, an HTTP error, a refused
    // certificate); what the browser shows is no page of the provider's.
    void WebBrowser1NavigateError(const QString& url);

    void RewriteWalletIndexPage();
    void AdjustYahooLoginPage();
    void AdjustYahooConsentPage();
    void OfferWalletRegistration();

    // The fixed addresses the driver opens or compares, after the endpoint override.
    static QString BitCashResultPage();
    static QString BitCashRegistrationPage();
    static QString BiglobeNoEntryPage();
    static QString YahooTopPage();
    static QString YahooHelpIndex();
    static QString YahooAuthRoot();
    static QString YahooLoginPrefix();
    QString WalletIndexPage(int course) const; // empty for a course that is none

    // The values the form receives: positions in inputs and their texts.
    QList<QPair<int, QString>> FormValues(const QList<TInputElement>& inputs) const;
    static QString Instruction(int provider);
    // The instruction line while the first page is on its way, and when a page failed.
    static QString MovingInstruction();
    static QString FailureInstruction();

private:
    void FillLoginForm();
    void SetInstruction(const QString& text);
    // Wraps then so that it runs only while the page visit that asked is current and FDone is
    // unset, and only for a page with a document.
    template <typename T> std::function<void(std::optional<T>)> InVisit(std::function<void(const T&)> then);

    const TNaviSettings& FSettings;
    const TProviderCatalogue& FCatalogue;
    TLoginHost& FHost;
    bool FDone = false;
    TLoginPage* FPage = nullptr;
    // Counts page visits: every new document the browser begins to load or completes, and
    // Start, Stop and completion. An address change within a document is no new visit.
    quint64 FVisit = 0;
    // The line as the driver last set it, and whether a failed page has replaced it for now.
    QString FInstruction;
    bool FShowingFailure = false;
};

// The two text routines used on page markup.
bool CutAfter(QString& S, const QString& Marker);
void ExtractBetween(QString& S, const QString& StartMarker, const QString& EndMarker, QString& Found);

// The plain page that replaces the Yahoo!ウォレット index page.
QString WalletIndexReplacement(const QString& form, const QString& link);
// The login page with its persistent-login box disabled and unticked and every link opening
// in a new window; the consent page with its two footer links opening in a new window.
QString AdjustedYahooLoginMarkup(const QString& html);
QString AdjustedYahooConsentMarkup(const QString& html, const QString& topPage, const QString& helpIndex);

// Address comparison that ignores how the browser encodes an address.
bool SameAddress(const QString& a, const QString& b);
// True when the address is on the prefix's scheme, host and port and its path begins with the
// prefix's path (and, when the prefix has a query, its path is the prefix's and its query begins
// with the prefix's). Text anywhere else in the address never makes it match.
bool AddressUnder(const QString& address, const QString& prefix);
