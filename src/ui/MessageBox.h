#pragma once

#include <QMessageBox>
#include <QString>
#include <QTextEdit>

class QMenu;

// The message of a box as the member reads it: exactly the message's characters, wrapped by the
// layout between words, and anywhere within a run too long for a line (a path); selectable with
// the mouse and the keyboard.
class TMessageText : public QTextEdit
{
    Q_OBJECT
public:
    explicit TMessageText(const QString& message, QWidget* parent = nullptr);

    // The message as it was given.
    QString Message() const { return FMessage; }
    // The widest a box's text grows before it wraps.
    static constexpr int MaxTextWidth = 560;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The member asked for the whole box on the clipboard.
    void copyBoxRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int IdealWidth() const;
    QString FMessage;
};

// A message box whose message is a TMessageText. Ctrl+C, and the box's context menu, put the
// whole box on the clipboard as plain text, as Windows does: the caption, the text and the
// buttons between lines of dashes. With a part of the message selected, Ctrl+C copies that part.
class TMessageBox : public QMessageBox
{
    Q_OBJECT
public:
    // With a heading, the message stands below it (the program's dialogs); without one the message
    // is the box's only text (the general error report).
    TMessageBox(Icon icon, const QString& title, const QString& heading, const QString& message,
                QWidget* parent = nullptr);

    TMessageText* MessageText() const { return FText; }
    QString ClipboardText() const;
    void CopyToClipboard() const;
    // The "copy the whole box" entry of the context menus.
    QAction* AddCopyBoxAction(QMenu* menu) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void PlaceText();
    TMessageText* FText = nullptr;
};
