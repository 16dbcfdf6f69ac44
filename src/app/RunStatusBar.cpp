#include "app/RunStatusBar.h"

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
        g->setFixedSize(200, 14);
        g->hide(); // shown while a run goes on
        bar->addWidget(g);
        return g;
    };
    bar1 = gauge("bar1");
    bar2 = gauge("bar2");
    bar1->setFormat(QStringLiteral("%p%"));
    bar2->setFormat(QStringLiteral("%v/%m件"));
    // The file in transfer and how much of it has come.
    sta3 = new QLabel(bar);
    sta3->setObjectName(QStringLiteral("sta3"));
    sta3->setAccessibleName(QStringLiteral("転送中のファイル"));
    sta3->setProperty("class", QStringLiteral("statusPanel"));
    sta3->setMinimumWidth(0);
    bar->addWidget(sta3, 1);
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
    // The numbers always show whole; the names give way.
    const QString numbers = RunText::Numbers(p);
    const QString names = RunText::Names(p.Names);
    const QFontMetrics metrics = sta3->fontMetrics();
    const int room =
        std::max(0, sta3->contentsRect().width() - 4 - metrics.horizontalAdvance(numbers + QStringLiteral("  ")));
    QString shown = metrics.elidedText(names, Qt::ElideMiddle, room);
    // Too little room for a name: how many are on their way says more than "…".
    if (!p.Names.isEmpty() && shown.size() < 6)
        shown = metrics.elidedText(QStringLiteral("%1件").arg(p.Names.size()), Qt::ElideRight, room);
    sta3->setText(shown.isEmpty() ? numbers : shown + QStringLiteral("  ") + numbers);
    sta3->setToolTip(p.Names.join(QLatin1Char('\n')));
    sta3->setAccessibleDescription(names + QStringLiteral(" ") + numbers);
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
    ShowText(QStringLiteral("中止しました。") + RunText::Summary(run));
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
    sta3->setText(sta3->fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, sta3->contentsRect().width() - 4)));
    sta3->setToolTip(text);
    sta3->setAccessibleDescription(text);
}
