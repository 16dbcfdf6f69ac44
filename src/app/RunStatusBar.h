#pragma once

#include "session/RunText.h"

#include <QObject>

class QFontMetrics;
class QLabel;
class QProgressBar;
class QStatusBar;

// The status bar's part of a run: the two gauges (the files on the network together, the files
// finished of those ticked) and the status line with the files in transfer, the bytes, the speed
// and the time left, then what the run came to. It renders what the run announces; the window's
// other words for the status line go through ShowText.
class TRunStatusBar : public QObject
{
    Q_OBJECT
public:
    // Adds bar1, bar2 and the status line sta3 to bar, after what it holds.
    explicit TRunStatusBar(QStatusBar* bar);

    void RunStarted(int ticked);
    void ShowProgress(const TRunProgress& progress);
    void RunEnded(const TRunCounts& run);
    // An Abort: the gauges go; the summary follows when the run has settled.
    void Aborted();
    void AbortSettled(const TRunCounts& run);
    // bar1 follows the server's settings file on its way (0 once it is being read) and goes
    // when the list is there.
    void SettingsFetchStarted();
    void ShowSettingsFetch(qint64 received, qint64 announced);
    void SettingsFetchEnded();
    // The status line's text, whole in its tooltip and for screen readers.
    void ShowText(const QString& text);
    // A pane of the bar kept wide enough for each of texts (and least pixels), also when the
    // font changes.
    void HoldWhole(QLabel* pane, int least, const QStringList& texts);

    // The status line of a run in room pixels: the names give way before the numbers and never
    // cut into "ほか N件"; the numbers give way a part at a time.
    static QString FitLine(const TRunProgress& progress, const QFontMetrics& metrics, int room);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QProgressBar* bar1 = nullptr; // the files on the network together, or the settings file
    QProgressBar* bar2 = nullptr; // the files finished of those ticked
    QLabel* sta3 = nullptr;       // the status line
    // Every pane as tall as its text at the font in use, the named ones as wide as theirs.
    void FitPanes();
    struct THeld
    {
        QLabel* Pane;
        int Least;
        QStringList Texts;
    };
    QList<THeld> FHeld;
    void HideGauges();
    bool FRunning = false;
    bool FFetching = false;
};
