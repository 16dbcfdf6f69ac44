#include "app/MessageDialogs.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace {

QWidget* owner()
{
    // Over the dialog that is up, but never over another message box: the boxes come one after
    // the other, and a box goes with the one it stands over.
    QWidget* active = QApplication::activeModalWidget();
    while (qobject_cast<TMessageBox*>(active))
        active = active->parentWidget();
    return active ? active : QApplication::activeWindow();
}

std::unique_ptr<TMessageBox> makeBox(TMessageKind kind, const QString& message)
{
    const bool error = kind == TMessageKind::Error;
    auto box = std::make_unique<TMessageBox>(error ? QMessageBox::Critical : QMessageBox::Information,
                                             error ? QStringLiteral("エラー") : QStringLiteral("情報"),
                                             QStringLiteral("Velmira 2"), message, owner());
    box->setObjectName(QStringLiteral("VelmiraMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

} // namespace

void ShowMessageDialog(TMessageKind kind, const QString& message, std::function<void()> closed)
{
    TWindowPrompt().Tell(kind == TMessageKind::Error ? TPromptKind::Error : TPromptKind::Information, message,
                         std::move(closed));
}

QString WithFullStop(const QString& text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

namespace {

std::unique_ptr<TMessageBox> makeReportBox(const QString& text)
{
    auto box = std::make_unique<TMessageBox>(QMessageBox::Critical, QStringLiteral("Velmira 2"), QString(),
                                             WithFullStop(text), owner());
    box->setObjectName(QStringLiteral("VelmiraErrorReport"));
    return box;
}

// One box at a time, in the order they were said: the next opens when the last has closed (or
// gone with the window it was over).
struct TBoxQueue
{
    QList<QPointer<TMessageBox>> Waiting;
    QPointer<TMessageBox> Current;

    void Next()
    {
        Current = nullptr;
        while (!Waiting.isEmpty()) {
            const QPointer<TMessageBox> box = Waiting.takeFirst();
            if (box) {
                Current = box;
                box->open();
                return;
            }
        }
    }
};

TBoxQueue& boxQueue()
{
    static TBoxQueue queue;
    return queue;
}

// Opens the box without waiting (after those said before it); answer gets the index of the
// button pressed, or escape.
void openBox(std::unique_ptr<TMessageBox> owned, const QList<QPushButton*>& buttons, int escape,
             std::function<void(int)> answer)
{
    TMessageBox* box = owned.release();
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    QObject::connect(box, &QDialog::finished, box, [box, buttons, escape, answer = std::move(answer)] {
        const qsizetype pressed = buttons.indexOf(qobject_cast<QPushButton*>(box->clickedButton()));
        box->deleteLater();
        boxQueue().Next();
        // Goes on after the box's own signal has returned, so whatever follows (another dialog,
        // say) runs from the event loop, not inside the box's closing.
        if (answer)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [answer, choice = pressed >= 0 ? int(pressed) : escape] { answer(choice); },
                Qt::QueuedConnection);
    });
    QObject::connect(box, &QObject::destroyed, [box](QObject*) {
        TBoxQueue& queue = boxQueue();
        if (!queue.Current || queue.Current.data() == box)
            queue.Next();
    });
    boxQueue().Waiting.append(box);
    if (!boxQueue().Current)
        boxQueue().Next();
}

} // namespace

void ShowErrorReport(const QString& text, std::function<void()> closed)
{
    TWindowPrompt().Tell(TPromptKind::Report, text, std::move(closed));
}

void TWindowPrompt::Tell(TPromptKind kind, const QString& text, std::function<void()> then)
{
    std::unique_ptr<TMessageBox> box =
        kind == TPromptKind::Report
            ? makeReportBox(text)
            : makeBox(kind == TPromptKind::Error ? TMessageKind::Error : TMessageKind::Information, text);
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    openBox(std::move(box), {ok}, 0, [then = std::move(then)](int) {
        if (then)
            then();
    });
}

void TWindowPrompt::Ask(TPromptKind kind, const QString& text, const QStringList& choices, int defaultChoice,
                        int escape, std::function<void(int choice)> then)
{
    std::unique_ptr<TMessageBox> box =
        kind == TPromptKind::Report
            ? makeReportBox(text)
            : makeBox(kind == TPromptKind::Error ? TMessageKind::Error : TMessageKind::Information, text);
    QList<QPushButton*> buttons;
    for (const QString& choice : choices)
        buttons << box->addButton(choice,
                                  buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (defaultChoice >= 0 && defaultChoice < buttons.size())
        box->setDefaultButton(buttons[defaultChoice]);
    if (escape >= 0 && escape < buttons.size())
        box->setEscapeButton(buttons[escape]);
    openBox(std::move(box), buttons, escape, std::move(then));
}

void InstallMessageDialogs()
{
    SetMessageHandler([](TMessageKind kind, const QString& message) { ShowMessageDialog(kind, message); });
}
