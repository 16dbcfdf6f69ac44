#pragma once

#include "login/Login.h"

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

class TProviderCatalogue;
struct TNaviSettings;

// Logs the member in on the provider's own pages: recognises the pages the browser reports,
// fills the login form with the stored credentials (never submits it), sets the instruction line,
// and hands over when a page proves the login. Every event does nothing once FDone is set, and
// an answer of the page does nothing once the visit of the page that asked for it is over.
class TLoginDriver : public TLoginRoad, public TLoginPageEvents
{
public:
    TLoginDriver(const TNaviSettings& settings, const TProviderCatalogue& catalogue, TLoginOwner& owner);

    void SetPage(TLoginPage* page)
    {
        FPage = page;
        ++FVisit;
    }
    TLoginPage* Page() const { return FPage; }

    // The login has handed over, or ended at a registration question: the browser's events
    // change nothing until the next Begin.
    bool IsDone() const { return FDone; }

    void Begin() override;  // the provider's login page, after a blank one
    void Cancel() override; // FDone cleared, about:blank, stopped
    // A page proved the login: the browser goes blank and the owner hears it.
    void FinishLogin();

    // The browser's events.
    void PageLoadStarted() override;
    void PageLoaded(bool mainFrame, const QString& url) override;
    void PageAddressChanged(const QString& url) override;
    void PageTitleChanged(const QString& text) override;
    void PageFailed(const QString& url) override;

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
    TLoginOwner& FOwner;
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
