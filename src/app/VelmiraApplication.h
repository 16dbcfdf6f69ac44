#pragma once

#include "util/AnsiText.h"

#include <QApplication>

#include <functional>

// Enter and keypad Enter press the push button or tool button that has the keyboard focus,
// everywhere in the program.
class TEnterPressesButton : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The application object: an error that escapes an event handler is shown by the general error
// report and the program goes on.
class TVelmiraApplication : public QApplication
{
public:
    TVelmiraApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Qt's Japanese texts for its own dialogs, buttons and menus; false when none were found.
bool InstallQtTranslations(QCoreApplication& app);

// Fonts, style and names every window of the program shares.
void ApplyVelmiraLook(QApplication& app);

// The program reads and writes every stored value and the server's files as Shift_JIS. Without
// that converter it says so in the error dialog and must not start: false then.
bool CheckTextConversion(const char* codecName = AnsiCodecName, std::function<void()> told = {});
