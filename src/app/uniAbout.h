#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QVariantAnimation;

// The about window, also the start-up splash: a borderless 600 x 216 picture with the version.
class TfrmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    bool IsSplash = false; // set by the creator before showing

    static constexpr int FadeMilliseconds = 500;
    static constexpr int SplashPauseMilliseconds = 100;

public slots:
    void seAnimation1Finish();
    void Image1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* Image1 = nullptr; // the picture; a click on it closes the window
    QLabel* Label1 = nullptr; // the version
    QLabel* Label2 = nullptr;
    QVariantAnimation* FFade = nullptr;
    bool FWasActive = false;
};

// The start-up splash in the middle of the screen, shown without waiting; then runs once it has
// closed itself.
void ShowSplash(std::function<void()> then);
