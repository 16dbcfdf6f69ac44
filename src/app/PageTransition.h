#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

class QVariantAnimation;

// The push between two pages: the new page slides in and pushes the old one out. Forward moves
// come from the right, moves back from the left. The overlay removes itself when the push is over
// and then calls what comes next.
class TPushTransition : public QWidget
{
    Q_OBJECT
public:
    TPushTransition(QWidget* host, QPixmap before, QPixmap after, bool forward);
    ~TPushTransition() override;

    static constexpr int DurationMilliseconds = 400;
    // Starts the push; done runs once it is over (at once when the host is not shown).
    void Play(std::function<void()> done);
    // Ends the push at once, as if it had played to its end.
    void Finish();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap FBefore;
    QPixmap FAfter;
    bool FForward;
    qreal FProgress = 0.0;
    QVariantAnimation* FAnimation = nullptr;
    std::function<void()> FDone;
};
