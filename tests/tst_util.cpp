/*
 * Unit tests for the utility code: splitting byte text into fields with TDivide, the Haval256Pass5
 * digest against fixed hex digests, the text cipher (EncryptText and DecryptText with their byte
 * and Base64 helpers), conversion between QString and code page 932 bytes, and two path helpers.
 * Each `_data` slot fills rows that its paired test slot reads back with QFETCH. The helpers in
 * the anonymous namespace turn digests into hex and build repeatable inputs. The tests share no
 * state, and findHelpFolder builds its folder tree in a fresh temporary directory for each row.
 */
#include "TestMain.h"
#include "util/AnsiText.h"
#include "util/Haval.h"
#include "util/Paths.h"
#include "util/TextCipher.h"
#include "util/uniDivide.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Turns the 32 digest bytes into 64 lowercase hex characters, the form in which the expected
// digests in the data rows are written.
QByteArray hex(const std::array<quint8, 32>& digest)
{
    return QByteArray(reinterpret_cast<const char*>(digest.data()), 32).toHex();
}

// Makes repeatable bytes of any length, so a row in havalBlockBoundaries_data names its message by
// length alone. Byte i is (7i+3) mod 256, so the first three bytes are 3, 10 and 17.
QByteArray pattern(int length)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char((i * 7 + 3) % 256);
    return bytes;
}

// Sixteen hiragana, which divide_data and cipherRoundTrip_data cut into four groups of four.
// cipherTextLength relies on each of them being two code page 932 bytes.
const QString kHiragana = QStringLiteral("あいうえおかきくけこさしすせそた");
} // namespace

class TestUtil : public QObject
{
    Q_OBJECT
private slots:
    void divide_data();
    void divide();
    void divideItemsOutliveSplitter();

    void windowsOnlyForms_data();
    void windowsOnlyForms();

    void havalCheckValues_data();
    void havalCheckValues();
    void havalBlockBoundaries_data();
    void havalBlockBoundaries();

    void cipherRoundTrip_data();
    void cipherRoundTrip();
    void cipherTextLength();
    void cipherIsDeterministicAndKeySetsDiffer();
    void cipherFeedbackIsByteLocal();
    void cipherDecodingRules();
    void cipherOfEmptyText();

    void ansiConversion();
    void addPathDelimiter_data();
    void addPathDelimiter();
    void findHelpFolder_data();
    void findHelpFolder();
};

void TestUtil::divide_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<char>("delimiter");
    QTest::addColumn<QList<QByteArray>>("fields");
    using L = QList<QByteArray>;
    // Together the rows give the splitting rule: n delimiters give n+1 fields. Empty fields
    // before, between or after delimiters are kept, and an empty text gives one empty field.
    QTest::newRow("two") << QByteArray("a;b") << ';' << L{"a", "b"};
    QTest::newRow("trailing") << QByteArray("a;b;") << ';' << L{"a", "b", ""};
    QTest::newRow("only delimiter") << QByteArray(";") << ';' << L{"", ""};
    QTest::newRow("empty text") << QByteArray("") << ';' << L{""};
    QTest::newRow("adjacent") << QByteArray("a;;b") << ';' << L{"a", "", "b"};
    QTest::newRow("leading") << QByteArray(";a") << ';' << L{"", "a"};
    QTest::newRow("slash") << QByteArray("x/y/z") << '/' << L{"x", "y", "z"};
    QTest::newRow("no delimiter") << QByteArray("whole text") << ';' << L{"whole text"};
    QTest::newRow("other delimiter ignored") << QByteArray("a/b") << ';' << L{"a/b"};
    // A NUL byte ends a field as the delimiter does. In the next row, "a;\0b;c" gives "a", "",
    // "b", "c": the ';' ends "a" and the NUL ends the empty field after it.
    QTest::newRow("nul ends a field") << QByteArray("a\0b", 3) << ';' << L{"a", "b"};
    QTest::newRow("nul and delimiter") << QByteArray("a;\0b;c", 6) << ';' << L{"a", "", "b", "c"};
    // The groups are converted to code page 932 bytes before they are joined, so this row splits
    // double-byte text rather than ASCII.
    const QByteArray groups[4] = {ToAnsi(kHiragana.mid(0, 4)), ToAnsi(kHiragana.mid(4, 4)),
                                  ToAnsi(kHiragana.mid(8, 4)), ToAnsi(kHiragana.mid(12, 4))};
    QTest::newRow("hiragana groups") << (groups[0] + ';' + groups[1] + ';' + groups[2] + ';' + groups[3])
                                     << ';' << L{groups[0], groups[1], groups[2], groups[3]};
}

void TestUtil::divide()
{
    QFETCH(QByteArray, text);
    QFETCH(char, delimiter);
    QFETCH(QList<QByteArray>, fields);
    const TDivide divide(text, delimiter);
    QCOMPARE(divide.Count(), fields.size());
    QCOMPARE(divide.Items(), fields);
    // Joining the fields with the delimiter must give back the original text. This is skipped when
    // the text holds a NUL, because join would put the delimiter where the NUL was.
    if (!text.contains('\0'))
        QCOMPARE(divide.Items().join(delimiter), text);
}

void TestUtil::divideItemsOutliveSplitter()
{
    TArrStr items;
    {
        // The items are copied out inside the block and compared after the block ends, so they
        // must stay valid once the TDivide that made them is destroyed.
        const TDivide divide("p;q;r", ';');
        items = divide.Items();
    }
    QCOMPARE(items, (TArrStr{"p", "q", "r"}));
}

void TestUtil::havalCheckValues_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("lowercase") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                               << QByteArray(
                                      "1a1dc8099bdaa7f35b4da4e805f1a28fee909d8dee920198185cbcaed8a10a8d");
    QTest::newRow("alphanumerics")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
        << QByteArray("c5647fc6c1877fff96742f27e9266b6874894f41a08f5913033d9d532aeddb39");
}

void TestUtil::havalCheckValues()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, digest);
    // The digest is compared in hex, so a failure shows both values readably.
    QCOMPARE(hex(Haval256Pass5(message)), digest);
}

// Reference digests from an independent implementation (which also reproduces the published
// HAVAL-256/5 values when given the published 0x01 padding), for messages whose padding byte falls
// at every interesting place of a block: 117 puts it at 117, 118 at the length field's start
// (an extra block follows), 127 at a block's end, 128 into a fresh block.
void TestUtil::havalBlockBoundaries_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("digest");
    // Lengths 0 and 1 cover an empty message and a one-byte message. The rows from 129 to 256
    // repeat the boundaries of the first block in the second: 128+117 is 245, 128+118 is 246,
    // 128+127 is 255, and 256 begins a third block.
    QTest::newRow("0") << 0 << QByteArray("5981d3f8cce7f5674752595f4ad24c184ba1c738c986d4d2eddf2bd86c3f8679");
    QTest::newRow("1") << 1 << QByteArray("3840e4e3b9a83d9d5039487cd84baaaf8a985f3c219e854d8d894fb15f4e488b");
    QTest::newRow("117") << 117
                         << QByteArray("0c5d6de7f76c6630bbe59a2444f2c1a1d6aec76a90b15c7def138cb75f5c38cf");
    QTest::newRow("118") << 118
                         << QByteArray("68f797c403c952a0a94a6dd3eb8d45b23b1b3e6086ecae7816ccaad730893f17");
    QTest::newRow("119") << 119
                         << QByteArray("95a659e722e9d47920404e8fd882886fa5b4576cb2baa2677375a4595eca1d62");
    QTest::newRow("127") << 127
                         << QByteArray("6dc5a383dd0e59bc9076781c5b50829012b4df9d9bfe00afcb73f154a9eb9be3");
    QTest::newRow("128") << 128
                         << QByteArray("0211ab11535964e0a7e43d0f71ed06006627b3f60cd521b84ff57e6dd6b9a091");
    QTest::newRow("129") << 129
                         << QByteArray("2c874c753d84aef55060957d138939870b111b7475f02c4cbf492028b7e7b3af");
    QTest::newRow("245") << 245
                         << QByteArray("78dcd9e244931834c7843fe3c896e30bb47baf12ddea1b701e620b11bc7c5b50");
    QTest::newRow("246") << 246
                         << QByteArray("fc88011555f8320335293009a0b56e32c4e24a595fcd5f8d5dee3a114d966cd2");
    QTest::newRow("247") << 247
                         << QByteArray("6b2716117888054cda91a8ed7adebdacd76bd32e2007635983dfe9d2db8943ee");
    QTest::newRow("255") << 255
                         << QByteArray("74259b7ac9501452c8039ca78b787d68e6a59e15f78194d7c418dfc3b76dc361");
    QTest::newRow("256") << 256
                         << QByteArray("8401435181854db17000106fd1a2b474f1c1bf311ae2011a295bfc1069c6b6e7");
}

void TestUtil::havalBlockBoundaries()
{
    QFETCH(int, length);
    QFETCH(QByteArray, digest);
    QCOMPARE(hex(Haval256Pass5(pattern(length))), digest);
}

void TestUtil::cipherRoundTrip_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<int>("keySet");
    // The byte lengths 1 to 4 cover every remainder mod 3, both in ASCII and with two-byte
    // characters. The rest add a text joined with delimiters, symbols outside plain ASCII, and a
    // 300-byte text that runs past any short buffer.
    const QString texts[] = {QStringLiteral("a"),
                             QStringLiteral("ab"),
                             QStringLiteral("abc"),
                             QStringLiteral("abcd"),
                             QStringLiteral("あ"),   // 2 bytes
                             QStringLiteral("あa"),  // 3 bytes
                             QStringLiteral("あい"), // 4 bytes
                             kHiragana.mid(0, 4) + QLatin1Char(';') + kHiragana.mid(4, 4) + QLatin1Char(';') +
                                 kHiragana.mid(8, 4) + QLatin1Char(';') + kHiragana.mid(12, 4),
                             QStringLiteral("pass word with spaces ～①"),
                             QString(300, QLatin1Char('z'))};
    for (int keySet : {1, 2}) {
        for (const QString& text : texts)
            QTest::addRow("set %d, %d bytes", keySet, int(ToAnsi(text).size())) << text << keySet;
    }
}

void TestUtil::cipherRoundTrip()
{
    QFETCH(QString, plain);
    QFETCH(int, keySet);
    const QString cipher = EncryptText(plain, keySet);
    // The cipher must differ from the plain text and decrypt back to it with the same key set.
    QVERIFY(cipher != plain);
    QCOMPARE(DecryptText(cipher, keySet), plain);
}

void TestUtil::cipherTextLength()
{
    for (int n = 1; n <= 10; ++n) {
        const QString cipher = EncryptText(QString(n, QLatin1Char('x')), 1);
        // The length follows Base64 of the byte count: n bytes give 4*((n+2)/3) characters. For
        // example, n=4 gives 8 characters ending in "==", n=5 ends in one "=", and n=6 has no
        // padding.
        QCOMPARE(cipher.size(), 4 * ((n + 2) / 3));
        QCOMPARE(cipher.endsWith(QLatin1String("==")), n % 3 == 1);
        QCOMPARE(cipher.endsWith(QLatin1Char('=')), n % 3 != 0);
    }
    // length counts Shift_JIS bytes: five hiragana are ten bytes
    QCOMPARE(EncryptText(kHiragana.left(5), 1).size(), 16);
}

void TestUtil::cipherIsDeterministicAndKeySetsDiffer()
{
    const QString plain = QStringLiteral("secret");
    QCOMPARE(EncryptText(plain, 2), EncryptText(plain, 2));
    // The key sets 0, 3 and -7 all encrypt exactly as key set 2 does, while key set 1 gives a
    // different result.
    QCOMPARE(EncryptText(plain, 0), EncryptText(plain, 2));
    QCOMPARE(EncryptText(plain, 3), EncryptText(plain, 2));
    QCOMPARE(EncryptText(plain, -7), EncryptText(plain, 2));
    QVERIFY(EncryptText(plain, 1) != EncryptText(plain, 2));
    // a text made with one key set opens to something else with the other
    QVERIFY(DecryptText(EncryptText(plain, 1), 2) != plain);
}

void TestUtil::cipherFeedbackIsByteLocal()
{
    // DecodeBase64 undoes only the Base64 step and leaves the raw cipher bytes. When two texts
    // share the first byte 'K', their first cipher bytes are equal and the later bytes differ.
    const QByteArray a = DecodeBase64(EncryptBytes("Kabcdefgh", 1));
    const QByteArray b = DecodeBase64(EncryptBytes("Kzyxwvuts", 1));
    QCOMPARE(a.size(), 9);
    QCOMPARE(a.at(0), b.at(0));
    QVERIFY(a.mid(1) != b.mid(1));

    // When two texts share their first eight bytes, their cipher bytes agree for those eight and
    // differ at the ninth. So a later plain byte never changes an earlier cipher byte.
    const QByteArray c = DecodeBase64(EncryptBytes("abcdefgh1", 2));
    const QByteArray d = DecodeBase64(EncryptBytes("abcdefgh2", 2));
    QCOMPARE(c.left(8), d.left(8));
    QVERIFY(c.at(8) != d.at(8));
}

void TestUtil::cipherDecodingRules()
{
    // "abcdef" is 6 bytes, which gives two full groups of four characters with no "=" padding.
    const QString cipher = EncryptText(QStringLiteral("abcdef"), 2); // 8 characters
    QCOMPARE(cipher.size(), 8);
    // a final group of fewer than four characters is ignored
    QCOMPARE(DecryptText(cipher.left(5), 2), QStringLiteral("abc"));
    QCOMPARE(DecryptText(cipher.left(4), 2), QStringLiteral("abc"));
    QCOMPARE(DecryptText(cipher.left(3), 2), QString());
    // "=" in the fourth place gives two bytes, in the third one byte
    QCOMPARE(DecodeBase64("QUJD"), QByteArray("ABC"));
    QCOMPARE(DecodeBase64("QUI="), QByteArray("AB"));
    QCOMPARE(DecodeBase64("QQ=="), QByteArray("A"));
    // The trailing "RA" is less than a full group of four, so it is dropped as in the cases above.
    QCOMPARE(DecodeBase64("QUJDRA"), QByteArray("ABC"));
    // a stray character raises nothing and keeps the group's size
    QCOMPARE(DecodeBase64("Q*JD").size(), 3);
    QCOMPARE(DecryptBytes("!!!!@@@@", 1).size(), 6);
    QCOMPARE(EncodeBase64("ABC"), QByteArray("QUJD"));
    QCOMPARE(EncodeBase64("AB"), QByteArray("QUI="));
    QCOMPARE(EncodeBase64("A"), QByteArray("QQ=="));
}

void TestUtil::cipherOfEmptyText()
{
    for (int keySet : {1, 2}) {
        // An empty text maps to an empty text in both directions, with both key sets, rather than
        // to padding or an error.
        QCOMPARE(EncryptText(QString(), keySet), QString());
        QCOMPARE(DecryptText(QString(), keySet), QString());
    }
}

void TestUtil::ansiConversion()
{
    // the Windows code page 932 mapping
    QCOMPARE(ToAnsi(QStringLiteral("あ")), QByteArray("\x82\xa0"));
    QCOMPARE(FromAnsi(QByteArray("\x81\x60")), QString(QChar(0xFF5E)));
    QCOMPARE(FromAnsi(QByteArray("\x87\x40")), QStringLiteral("①"));
    QCOMPARE(FromAnsi(ToAnsi(kHiragana)), kHiragana);
    // control codes stay what they are, as on Windows
    QCOMPARE(FromAnsi(QByteArray("\x1a\x1c\x7f", 3)), QString::fromLatin1("\x1a\x1c\x7f"));
    QCOMPARE(ToAnsi(QString::fromLatin1("\x1a\x1c\x7f")), QByteArray("\x1a\x1c\x7f", 3));
    // ... also beside double-byte characters, where the converter does the work
    QCOMPARE(ToAnsi(QStringLiteral("あ\x1a\x1c\x7fい")), QByteArray("\x82\xa0\x1a\x1c\x7f\x82\xa2"));
    QCOMPARE(FromAnsi(QByteArray("\x82\xa0\x1a\x1c\x7f\x82\xa2")), QStringLiteral("あ\x1a\x1c\x7fい"));
    // a text cut inside a double-byte character leaves nothing behind for the next conversion
    const QString alone = FromAnsi(QByteArray("\xa0"));
    QCOMPARE(FromAnsi(QByteArray("abc\x82")).left(3), QStringLiteral("abc"));
    QCOMPARE(FromAnsi(QByteArray("\xa0")), alone);
    QVERIFY(alone != QStringLiteral("あ"));
    // With no argument the converter is expected to be found, while an unknown codec name reports
    // false.
    QVERIFY(AnsiConverterAvailable());
    QVERIFY(!AnsiConverterAvailable("No-Such-Codec"));
}

void TestUtil::windowsOnlyForms_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("readBack");
    // Each row lists a character that an input method types, the code page 932 bytes it must
    // become, and the character those bytes read back as. The read-back form must encode to the
    // same bytes, so the text stays stable after the first round trip.
    QTest::newRow("wave dash") << QStringLiteral("\u301c") << QByteArray("\x81\x60")
                               << QStringLiteral("\uff5e");
    QTest::newRow("minus sign") << QStringLiteral("\u2212") << QByteArray("\x81\x7c")
                                << QStringLiteral("\uff0d");
    QTest::newRow("double vertical line")
        << QStringLiteral("\u2016") << QByteArray("\x81\x61") << QStringLiteral("\u2225");
    QTest::newRow("cent sign") << QStringLiteral("\u00a2") << QByteArray("\x81\x91")
                               << QStringLiteral("\uffe0");
    QTest::newRow("pound sign") << QStringLiteral("\u00a3") << QByteArray("\x81\x92")
                                << QStringLiteral("\uffe1");
    QTest::newRow("not sign") << QStringLiteral("\u00ac") << QByteArray("\x81\xca")
                              << QStringLiteral("\uffe2");
}

void TestUtil::windowsOnlyForms()
{
    // What input methods on Linux and macOS type goes out as code page 932 has it on Windows.
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, readBack);
    QCOMPARE(ToAnsi(typed), bytes);
    QCOMPARE(FromAnsi(bytes), readBack);
    QCOMPARE(ToAnsi(readBack), bytes);
    // a stored password keeps its bytes, so the next login sends the same ones
    const QString password = QStringLiteral("pass") + typed + QStringLiteral("word");
    // The cipher works on code page 932 bytes, so the decrypted password holds the read-back form
    // of the character. Its bytes are still equal to those of the typed password.
    const QString stored = DecryptText(EncryptText(password, 1), 1);
    QCOMPARE(stored, QStringLiteral("pass") + readBack + QStringLiteral("word"));
    QCOMPARE(ToAnsi(stored), ToAnsi(password));
}

void TestUtil::addPathDelimiter_data()
{
    const QString sep = QDir::separator();
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // AddPathDelimiter appends the platform separator only when it is missing, and an empty path
    // gives the separator alone.
    QTest::newRow("plain") << QStringLiteral("data") << (QStringLiteral("data") + sep);
    QTest::newRow("already") << (QStringLiteral("data") + sep) << (QStringLiteral("data") + sep);
    QTest::newRow("empty") << QString() << sep;
}

void TestUtil::addPathDelimiter()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(AddPathDelimiter(path), expected);
}

void TestUtil::findHelpFolder_data()
{
    // Folders (relative to the program's folder "bin") that hold a table of contents, and the one
    // the program must take.
    QTest::addColumn<QStringList>("withContents");
    QTest::addColumn<QStringList>("withoutContents");
    QTest::addColumn<QString>("expected");
    const QString beside = QStringLiteral("help");
    const QString installed = QStringLiteral(VELMIRA_HELP_FROM_BIN);
    // A folder that holds toc.txt is taken. "help" beside bin wins when both folders hold one, a
    // folder without toc.txt is passed over, and when neither holds one the result is "help".
    QTest::newRow("build folder") << QStringList{beside} << QStringList{} << beside;
    QTest::newRow("installed") << QStringList{installed} << QStringList{} << installed;
    QTest::newRow("beside wins") << QStringList{beside, installed} << QStringList{} << beside;
    QTest::newRow("empty folder beside") << QStringList{installed} << QStringList{beside} << installed;
    QTest::newRow("none: beside") << QStringList{} << QStringList{installed} << beside;
}

void TestUtil::findHelpFolder()
{
    QFETCH(QStringList, withContents);
    QFETCH(QStringList, withoutContents);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir bin(root.filePath(QStringLiteral("prefix/bin")));
    QVERIFY(QDir().mkpath(bin.path()));
    // Every listed folder is created. Only those in withContents also get a toc.txt, and it is
    // left empty, so the file being there is what counts.
    for (const QString& folder : withoutContents + withContents)
        QVERIFY(QDir().mkpath(bin.filePath(folder)));
    for (const QString& folder : withContents) {
        QFile toc(QDir(bin.filePath(folder)).filePath(QStringLiteral("toc.txt")));
        // Opening in WriteOnly mode creates the empty file, and it is closed when toc goes out of
        // scope at the end of each loop pass.
        QVERIFY(toc.open(QIODevice::WriteOnly));
    }
    // Both sides go through cleanPath, so differences in trailing or doubled separators do not
    // fail the comparison.
    QCOMPARE(QDir::cleanPath(FindHelpFolder(bin.path())), QDir::cleanPath(bin.filePath(expected)));
}

VELMIRA_TEST_GUILESS_MAIN(TestUtil)
#include "tst_util.moc"
