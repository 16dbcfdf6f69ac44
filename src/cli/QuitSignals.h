#pragma once

#include <QObject>

class QSocketNotifier;

// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP) end it cleanly: the handler only
// writes a byte into a socket pair, and the event loop turns that into quitRequested, where
// saving and quitting are safe. Without such signals (Windows) it does nothing.
class TQuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit TQuitSignals(QObject* parent = nullptr);
    ~TQuitSignals() override;

signals:
    // signal: which one came (SIGTERM, SIGINT, SIGHUP).
    void quitRequested(int signal);

private:
    QSocketNotifier* FNotifier = nullptr;
};
