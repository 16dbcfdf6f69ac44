#pragma once

#include "login/LoginDriver.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QWebEngineView;
class TProviderCatalogue;
struct TNaviSettings;

// What decides whether the web engine can start in this process.
struct TWebEngineSetup
{
    bool Root = false;           // running as the superuser
    bool SandboxOff = false;     // the engine's sandbox is switched off (it refuses root otherwise)
    bool ProcessFound = false;   // its helper program is where the engine looks for it
    bool ResourcesFound = false; // and so are its resources
};
TWebEngineSetup CurrentWebEngineSetup();
// Why the engine cannot start, in words for the member; empty when it can. The engine ends the
// whole program where it cannot start, so this is asked before the first web view is made.
QString WebEngineStartProblem(const TWebEngineSetup& setup);
// True once a web view has been made in this process.
bool WebEngineStarted();

// The login page: the provider's own login pages in an embedded browser, under a banner with
// the instruction line. The rules of the login live in TLoginDriver; this page gives it the
// browser and the window.
class TfraBrowser : public QWidget, public TLoginHost
{
    Q_OBJECT
public:
    TfraBrowser(TNaviSettings& settings, TProviderCatalogue& catalogue, QWidget* parent = nullptr);
    ~TfraBrowser() override;

    QLabel* spSkinLinkImage1 = nullptr;
    QLabel* lblSetsumei = nullptr;
    QWidget* spSkinPanel1 = nullptr;       // holds the browser control
    QWebEngineView* WebBrowser1 = nullptr; // absent until the first browser login

    // The window's question box with Yes and No, true for Yes. The login asks through it when a
    // member is not registered yet; without one the answer is No.
    std::function<bool(const QString&)> ShowQuestion;

    TLoginDriver& Driver() { return *FDriver; }
    bool Done() const { return FDriver->FDone; }
    void SetDone(bool done) { FDriver->FDone = done; }

    // Makes the window ready to show login pages without being made anew at the first Connect;
    // for a member whose provider logs in through pages, before the window is shown where
    // possible. Once is enough.
    void PrepareSurface();

    // A fresh browser for this connection. A member who logs in without one (credit billing)
    // gets none: nothing of the web engine is started for them.
    void PrepareBrowser(bool needed = true);
    void StartLogin();
    void StopLogin();
    void LoginCompleted();

    // TLoginHost
    void SetInstruction(const QString& text) override;
    void Abort() override;
    void HandOver() override;
    bool AskYesNo(const QString& message) override;
    void OpenInDefaultBrowser(const QString& url) override;

signals:
    void loginCompleted();
    void abortRequested();

private:
    std::unique_ptr<TLoginDriver> FDriver;
    std::unique_ptr<TLoginPage> FPage;
};
