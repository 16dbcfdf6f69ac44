#pragma once

#include "session/Prompt.h"
#include "ui/MessageBox.h"
#include "util/Messages.h"

#include <QString>

#include <functional>

class QWidget;

// The program's message dialogs: window title "エラー" or "情報", heading "Velmira 2", the message
// below it. Over the active window, which waits for it; the call does not: closed runs when the
// member has closed it.
void ShowMessageDialog(TMessageKind kind, const QString& message, std::function<void()> closed = {});

// The connection's prompt in the window: the dialogs above (the error report for a report),
// opened without waiting (open()); the answer comes when the member has closed the box.
class TWindowPrompt : public TPrompt
{
public:
    void Tell(TPromptKind kind, const QString& text, std::function<void()> then) override;
    void Ask(TPromptKind kind, const QString& text, const QStringList& choices, int defaultChoice, int escape,
             std::function<void(int choice)> then) override;
};

// The general error report for an error that escaped an event handler: a message box titled
// "Velmira 2" with the error's text, given a full stop when its last character sorts after ".".
void ShowErrorReport(const QString& text, std::function<void()> closed = {});
QString WithFullStop(const QString& text);

// Routes ShowErrorMessage / ShowInfoMessage of the core to the dialogs above.
void InstallMessageDialogs();
