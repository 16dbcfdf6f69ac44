#include "util/AnsiText.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
// The converter's code page 932 table swaps three control codes (0x1A, 0x1C, 0x7F) the way IBM's
// variant does; Windows keeps them as they are. These bytes never occur inside a double-byte
// character, so they can be put right character by character.
char16_t fromConverter(char16_t c)
{
    switch (c) {
    case 0x1C:
        return 0x1A;
    case 0x7F:
        return 0x1C;
    case 0x1A:
        return 0x7F;
    default:
        return c;
    }
}

char16_t toConverter(char16_t c)
{
    switch (c) {
    case 0x1A:
        return 0x1C;
    case 0x1C:
        return 0x7F;
    case 0x7F:
        return 0x1A;
    // Input methods on Linux and macOS give these where Windows has the full-width forms; code
    // page 932 writes them as those forms' bytes (81 60, 81 7C, 81 61, 81 91, 81 92, 81 CA).
    case 0x301C: // 〜
        return 0xFF5E;
    case 0x2212: // −
        return 0xFF0D;
    case 0x2016: // ‖
        return 0x2225;
    case 0x00A2: // ¢
        return 0xFFE0;
    case 0x00A3: // £
        return 0xFFE1;
    case 0x00AC: // ¬
        return 0xFFE2;
    default:
        return c;
    }
}

bool isAscii(const char* data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return false;
    return true;
}

bool isAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// One pair per thread for the program's life: looking a converter up by name costs more than most
// conversions. Stateless, so a broken character at the end of one text never reaches the next.
QStringEncoder& encoder()
{
    thread_local QStringEncoder converter(AnsiCodecName, QStringConverter::Flag::Stateless);
    return converter;
}

QStringDecoder& decoder()
{
    thread_local QStringDecoder converter(AnsiCodecName, QStringConverter::Flag::Stateless);
    return converter;
}
} // namespace

bool AnsiConverterAvailable(const char* codecName)
{
    return QStringEncoder(codecName).isValid() && QStringDecoder(codecName).isValid();
}

QByteArray ToAnsi(const QString& text)
{
    // ASCII is the same in code page 932, control codes included.
    if (isAscii(text))
        return text.toLatin1();
    QStringEncoder& converter = encoder();
    if (!converter.isValid())
        return QByteArray(); // the program does not start without it
    QString mapped = text;
    for (QChar& c : mapped)
        c = QChar(toConverter(c.unicode()));
    return converter.encode(mapped);
}

QString FromAnsi(QByteArrayView bytes)
{
    if (isAscii(bytes.data(), bytes.size()))
        return QString::fromLatin1(bytes.data(), bytes.size());
    QStringDecoder& converter = decoder();
    if (!converter.isValid())
        return QString();
    QString text = converter.decode(bytes);
    for (QChar& c : text)
        c = QChar(fromConverter(c.unicode()));
    return text;
}
