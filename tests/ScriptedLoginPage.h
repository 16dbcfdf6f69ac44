#pragma once

// A login page without any browser: it reports the pages it is sent to as the window's browser
// does (a load begins, the document is loaded, the address shows), always later, from the event
// loop, and answers reads from a script. What the member does on a page is the test's script.

#include "login/Login.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class TScriptedLoginPage : public TLoginPage, public TLoginPageSource
{
public:
    // The form every login page shows: positions and names as the browser reports them.
    QList<TInputElement> Form;
    // The bodies a page at an address shows, one per visit (the last one stays).
    QHash<QString, QStringList> Bodies;
    // The member fills nothing in: once the driver has filled the form, this runs (the member
    // presses the login button, say).
    std::function<void(TScriptedLoginPage& page)> AfterFill;

    QStringList Visited;                 // every address navigated to, in order
    QList<QPair<int, QString>> LastFill; // the values the form last received
    QStringList OpenedOutside;
    int Opened = 0; // fresh pages asked for
    int Closed = 0;

    // Where the login pages are.
    QString PageProblem() const override { return {}; }
    TLoginPage* OpenPage(TLoginPageEvents& events) override
    {
        ++Opened;
        FEvents = &events;
        return this;
    }
    void ClosePage() override
    {
        ++Closed;
        FEvents = nullptr;
    }
    void OpenOutside(const QString& url) override { OpenedOutside << url; }

    // The page itself.
    void Navigate(const QString& url) override
    {
        Visited << url;
        Later([this, url] {
            FEvents->PageLoadStarted();
            FEvents->PageLoaded(true, url);
            FEvents->PageAddressChanged(url);
        });
        FAddress = url;
    }
    void Stop() override {}
    void ReadInputs(std::function<void(std::optional<QList<TInputElement>>)> done) override
    {
        Later([this, done] { done(Form); });
    }
    void SetInputValues(const QList<QPair<int, QString>>& values) override
    {
        LastFill = values;
        if (AfterFill)
            Later([this] { AfterFill(*this); });
    }
    void ReadBodyHtml(std::function<void(std::optional<QString>)> done) override
    {
        QStringList& bodies = Bodies[FAddress];
        const QString body = bodies.size() > 1 ? bodies.takeFirst() : bodies.value(0);
        Later([done, body] { done(body); });
    }
    void SetBodyHtml(const QString&) override {}

private:
    // As the browser answers: from the event loop, and only while the page is open.
    void Later(std::function<void()> step)
    {
        QTimer::singleShot(0, &FContext, [this, step = std::move(step)] {
            if (FEvents)
                step();
        });
    }

    TLoginPageEvents* FEvents = nullptr;
    QString FAddress;
    QObject FContext;
};
