#include "app/VelmiraApplication.h"

#include "app/MessageDialogs.h"

#include <QAbstractButton>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QStyleFactory>
#include <QToolButton>
#include <QTranslator>

#include <exception>

bool TEnterPressesButton::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !(qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)) ||
        !button->hasFocus() || !button->isEnabled())
        return false;
    // As on Windows: Enter presses the button with the focus, in a dialog too, where Qt would
    // press the dialog's default one.
    if (!key->isAutoRepeat())
        button->click();
    return true;
}

TVelmiraApplication::TVelmiraApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    installEventFilter(new TEnterPressesButton(this));
    // No display name: the platform would append it to every frame title ("情報 — Velmira 2").
    setApplicationName(QStringLiteral("Velmira 2"));
    setOrganizationName(QStringLiteral("Velmira"));
    setApplicationVersion(QStringLiteral("1.09"));
    // The program speaks Japanese whatever the system's locale, and so does the web engine: its
    // error pages, form hints and dialogs follow the default locale, which it reads when it starts.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    InstallQtTranslations(*this);
}

bool InstallQtTranslations(QCoreApplication& app)
{
    // Qt's own dialogs, buttons and context menus speak the program's language, whatever the
    // system's: from Qt's translations folder, or from beside the program where Qt is shipped
    // with it.
    const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                              QCoreApplication::applicationDirPath()};
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qt"),
                             QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
        delete translator;
    }
    return false;
}

bool TVelmiraApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowErrorReport(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("予期しないエラーが発生しました"));
    }
    return false;
}

void ApplyVelmiraLook(QApplication& app)
{
    // The Japanese Gothic and the Latin sans-serif of the original design both map to the one
    // Japanese font the program ships with.
    const QString family = QStringLiteral("Noto Sans CJK JP");
    for (const QString& name :
         {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"), QStringLiteral("Tahoma")})
        QFont::insertSubstitution(name, family);
    QFont font(family);
    font.setPixelSize(12);
    font.setStyleHint(QFont::SansSerif);
    app.setFont(font);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFile sheet(QStringLiteral(":/style/velmira.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    app.setWindowIcon(QIcon(QStringLiteral(":/images/appicon.svg")));
}

bool CheckTextConversion(const char* codecName, std::function<void()> told)
{
    if (AnsiConverterAvailable(codecName))
        return true;
    ShowMessageDialog(TMessageKind::Error,
                      QStringLiteral("日本語の文字コード（Shift_JIS）の変換機能が見つかりません。\r\n"
                                     "Velmira 2 を起動できません。"),
                      std::move(told));
    return false;
}
