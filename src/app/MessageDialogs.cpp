#include "app/MessageDialogs.h"

#include <QApplication>
#include <QPushButton>

#include <memory>

namespace {

QWidget* owner()
{
    if (QWidget* active = QApplication::activeModalWidget())
        return active;
    return QApplication::activeWindow();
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

void ShowMessageDialog(TMessageKind kind, const QString& message)
{
    std::unique_ptr<TMessageBox> box = makeBox(kind, message);
    box->setDefaultButton(box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    box->exec();
}

bool AskYesNo(TMessageKind kind, const QString& message)
{
    std::unique_ptr<TMessageBox> box = makeBox(kind, message);
    QPushButton* yes = box->addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    QPushButton* no = box->addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
    box->exec();
    return box->clickedButton() == yes;
}

bool AskChoice(TMessageKind kind, const QString& message, const QString& first, const QString& second)
{
    std::unique_ptr<TMessageBox> box = makeBox(kind, message);
    QPushButton* yes = box->addButton(first, QMessageBox::AcceptRole);
    QPushButton* no = box->addButton(second, QMessageBox::RejectRole);
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    box->exec();
    return box->clickedButton() == yes;
}

QString WithFullStop(const QString& text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void ShowErrorReport(const QString& text)
{
    TMessageBox box(QMessageBox::Critical, QStringLiteral("Velmira 2"), QString(), WithFullStop(text),
                    owner());
    box.setObjectName(QStringLiteral("VelmiraErrorReport"));
    box.setDefaultButton(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    box.exec();
}

void InstallMessageDialogs()
{
    SetMessageHandler([](TMessageKind kind, const QString& message) { ShowMessageDialog(kind, message); });
}
