#include "ui/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>

#include <cmath>
#include <memory>

namespace {

// Line ends as the text layout and the clipboard take them.
QString withPlainLineEnds(const QString& text)
{
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return plain;
}

// A button's caption as the member reads it: without the marks of its access key.
QString withoutAccessMark(QString caption)
{
    caption.replace(QLatin1String("&&"), QString(QChar(0xE000)));
    caption.remove(QLatin1Char('&'));
    caption.replace(QChar(0xE000), QLatin1Char('&'));
    return caption;
}

} // namespace

TMessageText::TMessageText(const QString& message, QWidget* parent) : QTextEdit(parent), FMessage(message)
{
    setObjectName(QStringLiteral("txtMessage"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Japanese breaks between its characters and a sentence between its words; a path, which
    // has no such place, breaks where the line is full.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTabChangesFocus(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    document()->setDocumentMargin(0);
    setPlainText(withPlainLineEnds(message));
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int TMessageText::IdealWidth() const
{
    const std::unique_ptr<QTextDocument> probe(document()->clone());
    probe->setTextWidth(-1);
    const int widest = int(std::ceil(probe->idealWidth())) + 2;
    return qMin(widest, MaxTextWidth) + 2 * frameWidth();
}

int TMessageText::heightForWidth(int width) const
{
    const std::unique_ptr<QTextDocument> probe(document()->clone());
    probe->setDefaultTextOption(document()->defaultTextOption());
    probe->setTextWidth(qMax(1, width - 2 * frameWidth()));
    return int(std::ceil(probe->size().height())) + 2 * frameWidth();
}

QSize TMessageText::sizeHint() const
{
    const int width = IdealWidth();
    return {width, heightForWidth(width)};
}

QSize TMessageText::minimumSizeHint() const
{
    return sizeHint();
}

void TMessageText::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    // The whole message is always in view: nothing is left to scroll to.
    verticalScrollBar()->setValue(0);
}

void TMessageText::keyPressEvent(QKeyEvent* event)
{
    // Without a selection there is nothing of the text's own to copy: the box copies itself.
    if (event->matches(QKeySequence::Copy) && !textCursor().hasSelection()) {
        event->ignore();
        return;
    }
    // Enter and Escape belong to the box's buttons.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void TMessageText::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("mnuMessage"));
    QAction* copy = menu.addAction(QStringLiteral("コピー(&C)"), this, &QTextEdit::copy);
    copy->setObjectName(QStringLiteral("actCopySelection"));
    copy->setEnabled(textCursor().hasSelection());
    menu.addAction(QStringLiteral("すべて選択(&A)"), this, &QTextEdit::selectAll)
        ->setObjectName(QStringLiteral("actSelectAll"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("メッセージ全体をコピー(&M)"), this, &TMessageText::copyBoxRequested)
        ->setObjectName(QStringLiteral("actCopyBox"));
    menu.exec(event->globalPos());
}

TMessageBox::TMessageBox(Icon icon, const QString& title, const QString& heading, const QString& message,
                         QWidget* parent)
    : QMessageBox(parent)
{
    setWindowTitle(title);
    setIcon(icon);
    setTextFormat(Qt::PlainText);
    if (heading.isEmpty()) {
        setText(message);
    } else {
        setText(heading);
        setInformativeText(message);
    }
    FText = new TMessageText(message, this);
    // A screen reader reads the box's description when the box comes up.
    setAccessibleDescription(message);
    connect(FText, &TMessageText::copyBoxRequested, this, &TMessageBox::CopyToClipboard);
    PlaceText();
}

void TMessageBox::PlaceText()
{
    // The message takes the place of the label the box would show it in; a label cannot wrap a
    // path where it has no place to break.
    auto* grid = qobject_cast<QGridLayout*>(layout());
    const bool informative = !informativeText().isEmpty();
    auto* label = findChild<QLabel*>(informative ? QStringLiteral("qt_msgbox_informativelabel")
                                                 : QStringLiteral("qt_msgbox_label"));
    if (!grid || !label)
        return;
    if (grid->indexOf(label) >= 0) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(label), &row, &column, &rowSpan, &columnSpan);
        grid->removeWidget(label);
        if (grid->indexOf(FText) >= 0)
            grid->removeWidget(FText);
        grid->addWidget(FText, row, column, rowSpan, columnSpan);
    }
    label->hide();
    FText->show();
}

QString TMessageBox::ClipboardText() const
{
    const QString dashes = QStringLiteral("---------------------------\n");
    QString text = dashes + windowTitle() + QLatin1Char('\n') + dashes;
    if (!informativeText().isEmpty())
        text += withPlainLineEnds(this->text()) + QStringLiteral("\n\n");
    text += withPlainLineEnds(FText->Message()) + QLatin1Char('\n') + dashes;
    QStringList captions;
    for (const QAbstractButton* button : buttons())
        captions << withoutAccessMark(button->text());
    return text + captions.join(QStringLiteral("   ")) + QLatin1Char('\n') + dashes;
}

void TMessageBox::CopyToClipboard() const
{
    QGuiApplication::clipboard()->setText(ClipboardText());
}

QAction* TMessageBox::AddCopyBoxAction(QMenu* menu) const
{
    QAction* copy =
        menu->addAction(QStringLiteral("メッセージ全体をコピー(&M)"), this, &TMessageBox::CopyToClipboard);
    copy->setObjectName(QStringLiteral("actCopyBox"));
    return copy;
}

void TMessageBox::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        CopyToClipboard();
        event->accept();
        return;
    }
    QMessageBox::keyPressEvent(event);
}

void TMessageBox::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("mnuMessage"));
    AddCopyBoxAction(&menu);
    menu.exec(event->globalPos());
}

void TMessageBox::changeEvent(QEvent* event)
{
    QMessageBox::changeEvent(event);
    // A new style lays the box out again, with its own label.
    if (event->type() == QEvent::StyleChange)
        PlaceText();
}

void TMessageBox::showEvent(QShowEvent* event)
{
    PlaceText();
    QMessageBox::showEvent(event);
    // The keyboard starts on the answer, not in the text.
    if (QPushButton* answer = defaultButton())
        answer->setFocus();
    else if (!buttons().isEmpty())
        buttons().constFirst()->setFocus();
}
