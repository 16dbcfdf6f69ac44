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
// browser, the main window (host) the rest.
class TfraBrowser : public QWidget
{
    Q_OBJECT
public:
    TfraBrowser(TNaviSettings& settings, TProviderCatalogue& catalogue, TLoginHost& host,
                QWidget* parent = nullptr);
    ~TfraBrowser() override;

    QLabel* spSkinLinkImage1 = nullptr;
    QLabel* lblSetsumei = nullptr;
    QWidget* spSkinPanel1 = nullptr;       // holds the browser control
    QWebEngineView* WebBrowser1 = nullptr; // absent until the first browser login

    TLoginDriver& Driver() { return *FDriver; }
    // The login has handed over (or ended at a registration question).
    bool Done() const { return FDriver->IsDone(); }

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

private:
    std::unique_ptr<TLoginDriver> FDriver;
    std::unique_ptr<TLoginPage> FPage;
};
