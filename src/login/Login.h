#pragma once

#include "util/FailureClass.h"

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

// The login of a connection: how the member's access to the service is proven. The connection
// owns it whole; it takes one of two roads, the credit-billing member page asked over HTTP or the
// provider's own login pages in a browser, and both report to the connection alike.

// One INPUT element of the document, in document order.
struct TInputElement
{
    QString type; // as the browser reports it: "text", "password", ...
    QString name; // empty when the element has none
};

// What the browser road needs of a page: navigation, and reads and writes of the document.
// The window's is the embedded web engine; tests use a scripted one.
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

// What a page reports as it goes, in the browser's order.
class TLoginPageEvents
{
public:
    virtual ~TLoginPageEvents() = default;
    // A new document begins to load in the main frame: what was asked of the last one is void.
    virtual void PageLoadStarted() = 0;
    // A document has loaded; mainFrame is false for a frame inside the page.
    virtual void PageLoaded(bool mainFrame, const QString& url) = 0;
    // The address shown changed: a new document's, or one within the document (history.replaceState,
    // pushState, a "#" change), which is no new document and is reported only here.
    virtual void PageAddressChanged(const QString& url) = 0;
    virtual void PageTitleChanged(const QString& text) = 0;
    // The main frame's page could not be loaded (no connection, an HTTP error, a refused
    // certificate); what the browser shows is no page of the provider's.
    virtual void PageFailed(const QString& url) = 0;
};

// Where the browser road's pages are shown: the window's login page. The connection asks for a
// fresh page at each browser login and lets it go when the login ends or takes the other road.
class TLoginPageSource
{
public:
    virtual ~TLoginPageSource() = default;
    // Why no page can be shown here, in words for the member; empty when one can. Asked before
    // a page is opened.
    virtual QString PageProblem() const = 0;
    // A fresh page whose events go to events until it is closed; the source keeps it.
    virtual TLoginPage* OpenPage(TLoginPageEvents& events) = 0;
    // The page goes (and with it whatever the last member's login showed); no more events.
    virtual void ClosePage() = 0;
    // An address the member opens in their own browser (a registration page).
    virtual void OpenOutside(const QString& url) = 0;
};

// What a road reports to the connection that owns the login.
class TLoginOwner
{
public:
    virtual ~TLoginOwner() = default;
    // The line that tells the member what to do on the login page.
    virtual void ShowLoginInstruction(const QString& text) = 0;
    // A question with Yes and No; then gets true for Yes, whenever the member answers.
    virtual void AskYesNo(const QString& message, std::function<void(bool yes)> then) = 0;
    virtual void OpenOutside(const QString& url) = 0;
    // The member's access is proven: the connection goes on to the list.
    virtual void AccessProven() = 0;
    // The service refused the member or could not be asked: they read why, and the connection
    // is over; failure says what kind of trouble it was.
    virtual void AccessRefused(const QString& message, TFailureClass failure) = 0;
    // The login cannot go on (a page the road cannot take, a question answered): the
    // connection ends as after the member's Abort.
    virtual void LoginAbandoned() = 0;
};

// One road of the login.
class TLoginRoad
{
public:
    virtual ~TLoginRoad() = default;
    // Starts proving the member's access; the owner hears how it ends.
    virtual void Begin() = 0;
    // The connection ends: the road stops and reports nothing more.
    virtual void Cancel() = 0;
};
