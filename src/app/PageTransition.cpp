/*
 * Animates a push between two page snapshots on an overlay that covers its host widget. The
 * constructor sizes the overlay to the host and hides it. Play shows the overlay on top and drives
 * FProgress from 0 to 1 over 400 ms with an easing curve, repainting at each step. Finish hides
 * the overlay, schedules its deletion and runs the stored callback once, so Play must come before
 * it.
 */
#include "app/PageTransition.h"

#include <QPainter>
#include <QVariantAnimation>

TPushTransition::TPushTransition(QWidget* host, QPixmap before, QPixmap after, bool forward)
    : QWidget(host), FBefore(std::move(before)), FAfter(std::move(after)), FForward(forward)
{
    setObjectName(QStringLiteral("PageTransition"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(host->rect());
    hide();
}

TPushTransition::~TPushTransition() = default;

void TPushTransition::Play(std::function<void()> done)
{
    FDone = std::move(done);
    // A host that is not visible gets no animation; done runs at once.
    if (!parentWidget()->isVisible()) {
        Finish();
        return;
    }
    raise();
    show();
    FAnimation = new QVariantAnimation(this);
    FAnimation->setDuration(DurationMilliseconds);
    FAnimation->setStartValue(0.0);
    FAnimation->setEndValue(1.0);
    FAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(FAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        FProgress = value.toReal();
        update();
    });
    connect(FAnimation, &QVariantAnimation::finished, this, &TPushTransition::Finish);
    FAnimation->start();
}

void TPushTransition::Finish()
{
    // Disconnecting keeps the animation's finished signal from calling Finish again after a direct
    // call.
    if (FAnimation)
        FAnimation->disconnect(this);
    hide();
    deleteLater();
    // Taken out first: what comes next may start another push.
    const std::function<void()> done = std::exchange(FDone, {});
    if (done)
        done();
}

void TPushTransition::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    // For a width of 800 at progress 0.5, a forward push draws the old page at -400 and the new
    // one at 400; a backward push mirrors this.
    const int shift = qRound(FProgress * w);
    if (FForward) {
        painter.drawPixmap(-shift, 0, FBefore);
        painter.drawPixmap(w - shift, 0, FAfter);
    } else {
        painter.drawPixmap(shift, 0, FBefore);
        painter.drawPixmap(shift - w, 0, FAfter);
    }
}
