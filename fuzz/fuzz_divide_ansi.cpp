// The text splitter and the Shift_JIS pair on any bytes.
#include "util/AnsiText.h"
#include "util/uniDivide.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char delimiter = char(data[0]);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const TDivide divide(bytes, delimiter);
    const TArrStr items = divide.Items();
    if (divide.Count() != items.size())
        abort();
    // k delimiters (a NUL byte counts as one) give k + 1 fields that add up to the text.
    qsizetype ends = 0;
    for (const char c : bytes)
        if (c == delimiter || c == '\0')
            ++ends;
    if (divide.Count() != ends + 1)
        abort();
    qsizetype total = ends;
    for (const QByteArray& item : items)
        total += item.size();
    if (total != bytes.size())
        abort();

    // Reading and writing again changes nothing more.
    const QString text = FromAnsi(bytes);
    const QByteArray written = ToAnsi(text);
    if (FromAnsi(written) != text)
        abort();
    if (ToAnsi(FromAnsi(written)) != written)
        abort();
    // Any UTF-16, broken surrogates included, converts without harm.
    const QString utf16(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
    (void)FromAnsi(ToAnsi(utf16));
    return 0;
}
