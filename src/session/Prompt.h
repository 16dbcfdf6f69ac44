#pragma once

// How a connection speaks to the member: it tells something and goes on once it has been read,
// or asks with choices and goes on with the answer. Nothing waits inside: the answer comes in a
// continuation. The window's side shows boxes that do not block and answers when the member has
// closed them; a scripted side answers by a rule and records what was asked (tests, runs
// without a window).

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

enum class TPromptKind {
    Error,       // the error box
    Information, // the information box
    Report,      // the application's general error report
};

class TPrompt
{
public:
    virtual ~TPrompt() = default;
    // Says text; then runs once the member has read it.
    virtual void Tell(TPromptKind kind, const QString& text, std::function<void()> then) = 0;
    // Asks text with the choices' captions, one of them the default; then gets the index of the
    // choice, or escape when the member dismisses the box.
    virtual void Ask(TPromptKind kind, const QString& text, const QStringList& choices, int defaultChoice,
                     int escape, std::function<void(int choice)> then) = 0;
};

// Answers at once, inside the call, and keeps what it was asked.
class TScriptedPrompt : public QObject, public TPrompt
{
public:
    struct TAsked
    {
        TPromptKind Kind;
        QString Text;
        QStringList Choices; // empty: told, not asked
        int Answer = -1;
    };
    // The answer to a question; without a rule, the escape choice.
    std::function<int(const TAsked& asked)> Rule;

    explicit TScriptedPrompt(QObject* parent = nullptr) : QObject(parent) {}
    const QList<TAsked>& Asked() const { return FAsked; }
    void Clear() { FAsked.clear(); }

    void Tell(TPromptKind kind, const QString& text, std::function<void()> then) override;
    void Ask(TPromptKind kind, const QString& text, const QStringList& choices, int defaultChoice, int escape,
             std::function<void(int choice)> then) override;

private:
    QList<TAsked> FAsked;
};

// The captions of a question with Yes and No, Yes first.
QStringList YesNoChoices();
// Asks text with Yes (the default) and No (also the escape); then gets true for Yes.
void AskYesNo(TPrompt& prompt, const QString& text, std::function<void(bool yes)> then);
