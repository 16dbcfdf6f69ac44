#pragma once

#include <QLineEdit>
#include <QWidget>

class QLabel;
class QTimer;
class QToolButton;

// The text box of a folder: while it is not being edited, a path too long for it shows its end,
// which tells one data folder from another, behind "…"; while it has the keyboard it shows and
// edits the whole text. Its text is always the whole path.
class TFolderLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
    // What the box shows while it is not being edited.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QRect TextRect() const;
};

// A folder text box with a button beside it that opens the platform's folder picker at the folder
// typed so far. Typing stays allowed and nothing is refused: the download step copes with folders
// that are missing. A folder that is there but takes no files gets a warning mark with the
// system's reason; the check runs off the window's thread and the mark comes when it answers.
class TFolderEdit : public QWidget
{
    Q_OBJECT
public:
    // editName is the object name of the text box; caption names the folder for the picker and for
    // assistive technology.
    TFolderEdit(const QString& editName, const QString& caption, QWidget* parent = nullptr);

    QLineEdit* Edit() const { return FEdit; }
    QToolButton* BrowseButton() const { return FBrowse; }
    QLabel* Mark() const { return FMark; }
    // Why files cannot be saved in the folder as the box names it (empty when they can, or while
    // the check has not answered).
    QString Problem() const { return FProblem; }
    // The mark's words for a system error.
    static QString ProblemText(int systemError);
    // The pause after the last keystroke before the folder is looked at.
    static constexpr int CheckDelayMilliseconds = 400;

public slots:
    void Browse();
    // Looks at the folder now (the check's answer comes with checked()).
    void CheckFolder();

signals:
    // The check of the folder the box names has answered.
    void checked();

private:
    void ShowProblem(const QString& problem);

    TFolderLineEdit* FEdit;
    QLabel* FMark;
    QToolButton* FBrowse;
    QTimer* FCheckDelay;
    QString FCaption;
    QString FProblem;
    quint64 FCheck = 0; // the latest check; the answers of earlier ones are dropped
};
