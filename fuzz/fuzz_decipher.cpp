// Stored and built-in cipher texts: any text deciphers without harm, and what is enciphered comes
// back as its Shift_JIS bytes.
#include "util/AnsiText.h"
#include "util/TextCipher.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int keySet = (data[0] & 1) ? 1 : 2;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    (void)DecryptText(QString::fromLatin1(bytes), keySet);
    (void)DecryptBytes(bytes, keySet);
    (void)DecodeBase64(bytes);

    // Short values only: the cipher is for passwords and IDs.
    if (bytes.size() <= 64) {
        const QString plain = FromAnsi(bytes);
        const QString back = DecryptText(EncryptText(plain, keySet), keySet);
        if (ToAnsi(back) != ToAnsi(plain))
            abort();
        if (DecodeBase64(EncodeBase64(bytes)) != bytes)
            abort();
    }
    return 0;
}
