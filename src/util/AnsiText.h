#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The program's text as the service and the stored values know it: Shift_JIS bytes (the Windows
// code page 932 mapping). Used wherever bytes count: cipher input, the server's settings file,
// the credit-billing reply and byte limits of edit boxes.
// Without a converter of this name the program cannot read or write a single stored value and
// does not start.
inline constexpr char AnsiCodecName[] = "Shift_JIS";
bool AnsiConverterAvailable(const char* codecName = AnsiCodecName);

QByteArray ToAnsi(const QString& text);
QString FromAnsi(QByteArrayView bytes);
