#include "app/RunStatusBar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QStatusBar>

#include <algorithm>
#include <utility>

TRunStatusBar::TRunStatusBar(QStatusBar* bar) : QObject(bar)
{
    const auto gauge = [bar](const char* name) {
        auto* g = new QProgressBar(bar);
        g->setObjectName(QLatin1String(name));
        g->setRange(0, 100);
        g->setValue(0);
        g->setTextVisible(false);
        g->setFixedWidth(200);
        g->hide(); // shown while a run goes on
        bar->addWidget(g);
        return g;
    };
    bar1 = gauge("bar1");
    bar2 = gauge("bar2");
    bar1->setFormat(QStringLiteral("%p%"));
    bar2->setFormat(RunText::FilesGaugeFormat());
    // The file in transfer and how much of it has come.
    sta3 = new QLabel(bar);
    sta3->setObjectName(QStringLiteral("sta3"));
    sta3->setAccessibleName(QStringLiteral("転送中のファイル"));
    sta3->setProperty("class", QStringLiteral("statusPanel"));
    sta3->setMinimumWidth(0);
    bar->addWidget(sta3, 1);
    FitPanes();
    // A font the member chooses (or the screen's) changes what fits.
    bar->installEventFilter(this);
}

bool TRunStatusBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == sta3->parentWidget() && event->type() == QEvent::FontChange)
        FitPanes();
    return QObject::eventFilter(watched, event);
}

void TRunStatusBar::FitPanes()
{
    // Every pane as tall as its text, the bar at least as tall as the window's design has it.
    auto* bar = static_cast<QStatusBar*>(sta3->parentWidget());
    int line = 0;
    for (QWidget* pane : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QLabel*>(pane) || qobject_cast<QProgressBar*>(pane))
            line = std::max(line, pane->fontMetrics().height());
    }
    const int pane = std::max(15, line) + 2; // and the frame
    for (QWidget* child : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QLabel*>(child) || qobject_cast<QProgressBar*>(child))
            child->setFixedHeight(pane);
    }
    bar->setFixedHeight(std::max(21, pane + 4));
    for (const THeld& held : FHeld) {
        int widest = 0;
        for (const QString& text : held.Texts)
            widest = std::max(widest, held.Pane->fontMetrics().horizontalAdvance(text));
        held.Pane->setFixedWidth(std::max(held.Least, widest + 16));
    }
}

void TRunStatusBar::HoldWhole(QLabel* pane, int least, const QStringList& texts)
{
    FHeld.append({pane, least, texts});
    FitPanes();
}

void TRunStatusBar::RunStarted(int ticked)
{
    FRunning = true;
    FFetching = false;
    bar1->setRange(0, 100);
    bar1->setValue(0);
    bar2->setRange(0, std::max(ticked, 1));
    bar2->setValue(0);
    for (QProgressBar* gauge : {bar1, bar2}) {
        gauge->setTextVisible(true);
        gauge->show();
    }
    ShowText(QString());
}

void TRunStatusBar::ShowProgress(const TRunProgress& p)
{
    if (!FRunning)
        return;
    // bar2: files finished of files ticked; bar1: the files on the network taken together,
    // those whose length is known; a busy gauge while none has told it.
    bar2->setValue(std::min(bar2->maximum(), p.Finished));
    const bool noneKnown = !p.InTransfer.isEmpty() && p.TransferAnnounced == 0;
    bar1->setMaximum(noneKnown ? 0 : 100);
    bar1->setValue(p.TransferAnnounced > 0
                       ? int(std::clamp<qint64>(p.KnownReceived * 100 / p.TransferAnnounced, 0, 100))
                       : 0);
    const QString numbers = RunText::Numbers(p);
    const QString names = RunText::Names(p.Names);
    sta3->setText(FitLine(p, sta3->fontMetrics(), std::max(0, sta3->contentsRect().width() - 4)));
    // Whole, where the line has to shorten.
    sta3->setToolTip(p.Names.isEmpty() ? numbers
                                       : p.Names.join(QLatin1Char('\n')) + QLatin1Char('\n') + numbers);
    sta3->setAccessibleDescription(names.isEmpty() ? numbers : names + QStringLiteral(" ") + numbers);
}

QString TRunStatusBar::FitLine(const TRunProgress& p, const QFontMetrics& metrics, int room)
{
    const auto fits = [&metrics, room](const QString& text) {
        return metrics.horizontalAdvance(text) <= room;
    };
    const auto join = [](const QString& names, const QString& numbers) {
        return names.isEmpty() ? numbers : numbers.isEmpty() ? names : names + RunText::kPartGap + numbers;
    };
    const int count = int(p.Names.size());
    const QString others = RunText::Others(count - 1);
    // The names give way first: the first name shortens (never "ほか N件"), then only how many
    // files are on their way is said, then nothing of them; then the numbers, a part at a time.
    const QString many = count > 0 ? RunText::FileCount(count) : QString();
    for (int dropped = 0; dropped <= RunText::NumberPartCount(p); ++dropped) {
        const QString numbers = RunText::Numbers(p, dropped);
        QStringList candidates;
        if (dropped == 0 && count > 0) {
            candidates << join(RunText::Names(p.Names), numbers);
            // the room join(first + others, numbers) leaves for the first name
            const int nameRoom = room -
                                 metrics.horizontalAdvance(join(QStringLiteral("x") + others, numbers)) +
                                 metrics.horizontalAdvance(QStringLiteral("x"));
            const QString first = metrics.elidedText(p.Names.first(), Qt::ElideMiddle, nameRoom);
            if (first.size() >= 6)
                candidates << join(first + others, numbers);
        }
        if (count > 0)
            candidates << join(many, numbers);
        candidates << numbers;
        for (const QString& candidate : std::as_const(candidates))
            if (!candidate.isEmpty() && fits(candidate))
                return candidate;
    }
    return metrics.elidedText(join(RunText::Names(p.Names), RunText::Numbers(p)), Qt::ElideRight, room);
}

void TRunStatusBar::RunEnded(const TRunCounts& run)
{
    HideGauges();
    ShowText(RunText::Summary(run));
}

void TRunStatusBar::Aborted()
{
    if (!FRunning)
        return;
    HideGauges();
    ShowText(QString());
}

void TRunStatusBar::AbortSettled(const TRunCounts& run)
{
    // Where the member lands after an Abort, the run's summary waits for them.
    ShowText(RunText::AbortedSummary(run));
}

void TRunStatusBar::HideGauges()
{
    FRunning = false;
    // Between runs the gauges have nothing to show; the status line takes their room.
    bar1->setRange(0, 100); // no busy gauge left for the next run
    for (QProgressBar* gauge : {bar1, bar2}) {
        gauge->setValue(0);
        gauge->setTextVisible(false);
        gauge->hide();
    }
    if (QWidget* bar = sta3->parentWidget(); bar && bar->layout())
        bar->layout()->activate(); // the status line's new width, for what it shows next
}

void TRunStatusBar::SettingsFetchStarted()
{
    FFetching = true;
    bar1->setRange(0, 100);
    bar1->setValue(0);
    bar1->setTextVisible(true);
    bar1->show();
}

void TRunStatusBar::ShowSettingsFetch(qint64 received, qint64 announced)
{
    if (!FFetching)
        return;
    if (announced > 0)
        bar1->setValue(int(std::clamp<qint64>(received * 100 / announced, 0, 100)));
    else if (received == 0)
        bar1->setValue(0);
}

void TRunStatusBar::SettingsFetchEnded()
{
    if (!std::exchange(FFetching, false) || FRunning)
        return;
    HideGauges();
}

void TRunStatusBar::ShowText(const QString& text)
{
    sta3->setText(
        sta3->fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, sta3->contentsRect().width() - 4)));
    sta3->setToolTip(text);
    sta3->setAccessibleDescription(text);
}
