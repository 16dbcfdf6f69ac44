#pragma once

#include "login/Login.h"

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
// the instruction line. The login itself is the connection's; this page lends it the browser
// (TLoginPageSource), a fresh one for each login, and shows the line it is given.
class TfraBrowser : public QWidget, public TLoginPageSource
{
    Q_OBJECT
public:
    explicit TfraBrowser(QWidget* parent = nullptr);
    ~TfraBrowser() override;

    // Makes the window ready to show login pages without being made anew at the first Connect;
    // for a member whose provider logs in through pages, before the window is shown where
    // possible. Once is enough.
    void PrepareSurface();

    // The instruction line; the one shown while the first page is on its way.
    void SetInstruction(const QString& text);
    void ResetInstruction();

    // Where the connection's browser login shows its pages: a fresh browser for each login. A
    // member who logs in without one (credit billing) gets none: nothing of the web engine is
    // started for them.
    QString PageProblem() const override;
    TLoginPage* OpenPage(TLoginPageEvents& events) override;
    void ClosePage() override;
    void OpenOutside(const QString& url) override;

private:
    QLabel* spSkinLinkImage1 = nullptr;
    QLabel* lblSetsumei = nullptr;
    QWidget* spSkinPanel1 = nullptr;       // holds the browser control
    QWebEngineView* WebBrowser1 = nullptr; // absent until the first browser login
    std::unique_ptr<TLoginPage> FPage;
};
