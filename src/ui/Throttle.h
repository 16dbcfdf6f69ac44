#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// Shows a changing value at most once per interval: the first change at once, the latest of
// those that come within the interval when it is over. Files that take a millisecond each would
// otherwise repaint the window for every one of them.
class TThrottle : public QObject
{
public:
    explicit TThrottle(int milliseconds, QObject* parent = nullptr) : QObject(parent)
    {
        FTimer.setSingleShot(true);
        FTimer.setInterval(milliseconds);
        connect(&FTimer, &QTimer::timeout, this, [this] {
            if (!FPending)
                return;
            const std::function<void()> show = std::exchange(FPending, {});
            show();
            FTimer.start();
        });
    }

    void Show(std::function<void()> show)
    {
        if (FTimer.isActive()) {
            FPending = std::move(show);
            return;
        }
        show();
        FTimer.start();
    }

    // Drops what waits: the value it would show is out of date.
    void Cancel()
    {
        FPending = {};
        FTimer.stop();
    }

private:
    QTimer FTimer;
    std::function<void()> FPending;
};
