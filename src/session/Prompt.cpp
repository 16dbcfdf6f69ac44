/*
 * The scripted side of TPrompt answers inside the call and records each message or question, with
 * the answer it gave. AskYesNo turns a two-choice question into a boolean.
 */
#include "session/Prompt.h"

void TScriptedPrompt::Tell(TPromptKind kind, const QString& text, std::function<void()> then)
{
    FAsked.append({kind, text, {}, -1});
    if (then)
        then();
}

void TScriptedPrompt::Ask(TPromptKind kind, const QString& text, const QStringList& choices,
                          int defaultChoice, int escape, std::function<void(int choice)> then)
{
    Q_UNUSED(defaultChoice);
    // Answer starts as the escape index, so with no Rule both the recorded answer and the one
    // passed on are escape.
    TAsked asked{kind, text, choices, escape};
    if (Rule)
        asked.Answer = Rule(asked);
    FAsked.append(asked);
    if (then)
        then(asked.Answer);
}

QStringList YesNoChoices()
{
    return {QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)")};
}

void AskYesNo(TPrompt& prompt, const QString& text, std::function<void(bool yes)> then)
{
    // Yes is index 0 and escape is index 1, so dismissing the box reaches then as false, the same
    // as No.
    prompt.Ask(TPromptKind::Information, text, YesNoChoices(), 0, 1, [then = std::move(then)](int choice) {
        if (then)
            then(choice == 0);
    });
}
