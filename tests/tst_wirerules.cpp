// The transfer client's rules of the HTTP exchange, as pure functions: addresses, curl's codes,
// what an answer's header says, and which failed try is made again.

#include "TestMain.h"
#include "TransferNames.h"

#include "download/WireRules.h"

#include <QDateTime>
#include <QtTest>

#include <optional>

namespace {

// The answer to a resumed try from byte 1000 of a file of 3000 bytes, with its ETag.
const QByteArray kPartHeader = "HTTP/1.1 206 Partial Content\r\n"
                               "Content-Range: bytes 1000-2999/3000\r\n"
                               "ETag: \"v1\"\r\n"
                               "Last-Modified: Tue, 01 Jul 2025 00:00:00 GMT\r\n"
                               "Content-Length: 2000\r\n";

// Rebuilds an HTTP header with one field changed, for the rows that spoil a good answer. The field
// keeps its place in the header. Every line whose name matches, ignoring case, is replaced by
// "name: value". When value is null, as with a nullptr argument, the line is dropped instead. A
// header without the field comes back with nothing added.
QByteArray withField(const QByteArray& header, const QByteArray& name, const QByteArray& value)
{
    QByteArray changed;
    // Splitting on '\n' alone leaves each line's '\r' in place, so appending '\n' to a kept line
    // restores its CRLF ending.
    for (const QByteArray& line : header.split('\n')) {
        // After the final "\r\n" the split yields one empty piece; skipping it keeps a blank line
        // out of the rebuilt header.
        if (line.isEmpty())
            continue;
        // The colon in the comparison makes "ETag" match only an "ETag:" line, not "X-ETag:" and
        // not a longer name that begins with it.
        if (line.toLower().startsWith(name.toLower() + ':')) {
            // A null value removes the field. An empty but non-null value would instead write
            // "name: " with nothing after it.
            if (!value.isNull())
                changed += name + ": " + value + "\r\n";
        } else {
            changed += line + '\n';
        }
    }
    // A replaced line is spelled with the name as passed, not as it appeared in the header.
    return changed;
}

} // namespace

// Data-driven Qt tests: each slot ending in _data declares columns and named rows, and the slot of
// the same name without it is run once per row. That slot fetches the row's values and compares
// them with what the function under test returns.
class TestWireRules : public QObject
{
    Q_OBJECT
private slots:
    // Rows map an address as typed to the exact bytes sent. Characters allowed in an address pass
    // through unchanged, while others become %XX escapes with upper-case hex digits.
    void wireAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("wire");
        // The query, its '&' and '=', and the fragment are all left as they are.
        QTest::newRow("plain") << QStringLiteral("http://h/a/b.lzh?x=1&y=2#f")
                               << QByteArray("http://h/a/b.lzh?x=1&y=2#f");
        QTest::newRow("space") << QStringLiteral("http://h/a b") << QByteArray("http://h/a%20b");
        QTest::newRow("specials") << QStringLiteral("http://h/\"<>\\^`{|}")
                                  << QByteArray("http://h/%22%3C%3E%5C%5E%60%7B%7C%7D");
        // A tab and DEL are control characters, so each is escaped like any other byte.
        QTest::newRow("controls") << QStringLiteral("http://h/\t\x7f") << QByteArray("http://h/%09%7F");
        // An existing escape is kept exactly, including the lower-case hex of "%e3", so an address
        // that is already escaped is not escaped twice.
        QTest::newRow("escape kept") << QStringLiteral("http://h/%41%e3") << QByteArray("http://h/%41%e3");
        // A percent sign not followed by two hex digits is escaped to %25 itself. "%_" has no hex
        // digit, and the trailing "%4" has only one, so both percent signs become %25.
        QTest::newRow("lone percent")
            << QStringLiteral("http://h/100%_%4") << QByteArray("http://h/100%25_%254");
        // The expected bytes are not UTF-8. Non-ASCII text is turned into the code page named in
        // the next row, cp932, and each resulting byte is escaped.
        QTest::newRow("Japanese") << QStringLiteral("http://h/日本") << QByteArray("http://h/%93%FA%96%7B");
        QTest::newRow("cp932 wave dash") << QStringLiteral("http://h/～") << QByteArray("http://h/%81%60");
        // The user-info part, the port, '~' and the sub-delimiters, quotes and brackets all count
        // as allowed and stay unescaped.
        QTest::newRow("kept ASCII") << QStringLiteral("http://u:p@h:80/~a;b=c,d!$'()*+-._[]")
                                    << QByteArray("http://u:p@h:80/~a;b=c,d!$'()*+-._[]");
    }

    void wireAddress()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, wire);
        // Compared byte for byte, so the case of the hex digits in an escape matters.
        QCOMPARE(WireAddress(url), wire);
    }

    void originOf_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<QByteArray>("scheme");
        QTest::addColumn<bool>("web");
        // A missing port is filled in from the scheme: 80 for http and 443 for https.
        QTest::newRow("http default port")
            << QByteArray("http://example.com/a?b") << QByteArray("http://example.com:80")
            << QByteArray("http") << true;
        QTest::newRow("https default port")
            << QByteArray("https://example.com") << QByteArray("https://example.com:443")
            << QByteArray("https") << true;
        QTest::newRow("port given") << QByteArray("http://example.com:8080/x")
                                    << QByteArray("http://example.com:8080") << QByteArray("http") << true;
        // A port that is given is kept even when it is the default of another scheme.
        QTest::newRow("port 443 on http")
            << QByteArray("http://h:443/") << QByteArray("http://h:443") << QByteArray("http") << true;
        // The scheme and host are lowered to "https" and "example.com", while the explicit port 81
        // stays.
        QTest::newRow("upper case") << QByteArray("HTTPS://Example.COM:81/Path")
                                    << QByteArray("https://example.com:81") << QByteArray("https") << true;
        // "u:p@" does not appear in the origin, so the same host with different credentials has
        // the same origin.
        QTest::newRow("user and password")
            << QByteArray("http://u:p@h/") << QByteArray("http://h:80") << QByteArray("http") << true;
        QTest::newRow("IPv4") << QByteArray("http://127.0.0.1:5000/") << QByteArray("http://127.0.0.1:5000")
                              << QByteArray("http") << true;
        QTest::newRow("IPv6") << QByteArray("http://[::1]:8080/") << QByteArray("http://[::1]:8080")
                              << QByteArray("http") << true;
        // An IPv6 host keeps its brackets and has its hex digits lowered, and it still gets the
        // default 443.
        QTest::newRow("IPv6 default port")
            << QByteArray("https://[2001:DB8::1]/") << QByteArray("https://[2001:db8::1]:443")
            << QByteArray("https") << true;
        // An ftp address still has an origin with port 21, but ftp is not a web scheme, so the web
        // column is false.
        QTest::newRow("other scheme")
            << QByteArray("ftp://h/f") << QByteArray("ftp://h:21") << QByteArray("ftp") << false;
        // An unrecognised scheme has no default port, and the row expects no origin at all.
        QTest::newRow("unknown scheme")
            << QByteArray("gopherx://h/") << QByteArray() << QByteArray() << false;
        QTest::newRow("no host") << QByteArray("file:///etc/hosts") << QByteArray() << QByteArray() << false;
        QTest::newRow("no scheme") << QByteArray("example.com/a") << QByteArray() << QByteArray() << false;
        // 70000 is above the largest TCP port, 65535, so the address is refused rather than having
        // its port cut down.
        QTest::newRow("port out of range")
            << QByteArray("http://h:70000/") << QByteArray() << QByteArray() << false;
        QTest::newRow("space in host") << QByteArray("http://a b/") << QByteArray() << QByteArray() << false;
        QTest::newRow("garbage") << QByteArray("not an address") << QByteArray() << QByteArray() << false;
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << false;
    }

    // Each address is tried twice, with and without the scheme out-parameter, and both calls must
    // give the same origin.
    void originOf()
    {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, origin);
        QFETCH(QByteArray, scheme);
        QFETCH(bool, web);
        // The preset sentinel shows whether a failed call wrote to the out-parameter: the row with
        // an empty origin requires the sentinel to survive.
        QByteArray schemeOut = "untouched";
        QCOMPARE(OriginOf(url, &schemeOut), origin);
        QCOMPARE(OriginOf(url), origin);
        if (origin.isEmpty()) {
            QCOMPARE(schemeOut, QByteArray("untouched"));
        } else {
            QCOMPARE(schemeOut, scheme);
        }
        // A row counts as web only when an origin came back and its scheme is a web scheme.
        QCOMPARE(!origin.isEmpty() && IsWebScheme(schemeOut), web);
    }

    // Rows map a curl result code, plus curl's error text where one exists, to the client's error
    // kind.
    void errorOf_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("text"); // null: no error text
        QTest::addColumn<int>("error");
        // The text defaults to nullptr, which becomes a null QByteArray. A null array tells the
        // test to pass no text, which is not the same as passing empty text.
        const auto row = [](const char* name, CURLcode code, TTransferError error,
                            const char* text = nullptr) {
            QTest::newRow(name) << int(code) << QByteArray(text) << int(error);
        };
        row("malformed address", CURLE_URL_MALFORMAT, TTransferError::BadAddress);
        row("no such host", CURLE_COULDNT_RESOLVE_HOST, TTransferError::Connect);
        row("no such proxy", CURLE_COULDNT_RESOLVE_PROXY, TTransferError::Connect);
        row("refused", CURLE_COULDNT_CONNECT, TTransferError::Connect);
        row("handshake", CURLE_SSL_CONNECT_ERROR, TTransferError::Connect);
        // A timeout reported by curl is expected here as a failure to connect, not as
        // TTransferError::Timeout.
        row("connect timeout", CURLE_OPERATION_TIMEDOUT, TTransferError::Connect);
        row("untrusted peer", CURLE_PEER_FAILED_VERIFICATION, TTransferError::Certificate);
        row("bad CA file", CURLE_SSL_CACERT_BADFILE, TTransferError::Certificate);
        row("client certificate", CURLE_SSL_CERTPROBLEM, TTransferError::Certificate);
        row("issuer", CURLE_SSL_ISSUER_ERROR, TTransferError::Certificate);
        row("pinned key", CURLE_SSL_PINNEDPUBKEYNOTMATCH, TTransferError::Certificate);
        row("certificate status", CURLE_SSL_INVALIDCERTSTATUS, TTransferError::Certificate);
        // An exceeded maximum file size becomes TooLarge rather than a protocol error.
        row("file size", CURLE_FILESIZE_EXCEEDED, TTransferError::TooLarge);
        // The scheme is ours to check before anything is sent: curl saying so is a reply that is
        // not HTTP.
        row("not HTTP", CURLE_UNSUPPORTED_PROTOCOL, TTransferError::Protocol);
        row("weird reply", CURLE_WEIRD_SERVER_REPLY, TTransferError::Protocol);
        row("content encoding", CURLE_BAD_CONTENT_ENCODING, TTransferError::Protocol);
        row("HTTP/2", CURLE_HTTP2, TTransferError::Protocol);
        row("HTTP/2 stream", CURLE_HTTP2_STREAM, TTransferError::Protocol);
        // Out-of-memory from curl is treated as an oversized header in the answer, hence Protocol.
        row("header too large", CURLE_OUT_OF_MEMORY, TTransferError::Protocol);
        // Receive errors are divided by their text. Text naming broken chunked encoding or a
        // too-large header means Protocol. Any other text, or none at all, means the connection
        // was lost.
        row("receive: reset", CURLE_RECV_ERROR, TTransferError::ConnectionLost, "Connection reset by peer");
        row("receive: no text", CURLE_RECV_ERROR, TTransferError::ConnectionLost);
        row("receive: broken chunk", CURLE_RECV_ERROR, TTransferError::Protocol,
            "Malformed encoding found in chunked-encoding");
        row("receive: header", CURLE_RECV_ERROR, TTransferError::Protocol, "Too large response Header");
        // On the send side, text containing "header" still gives ConnectionLost.
        row("send: header", CURLE_SEND_ERROR, TTransferError::ConnectionLost, "header");
        row("partial file", CURLE_PARTIAL_FILE, TTransferError::ConnectionLost, "transfer closed");
        // An empty reply counts as a lost connection, not as a protocol error.
        row("got nothing", CURLE_GOT_NOTHING, TTransferError::ConnectionLost);
    }

    void errorOf()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, text);
        QFETCH(int, error);
        // Names are compared instead of ints so that a failure prints readable error kinds. A null
        // text is passed to ErrorOf as nullptr.
        QCOMPARE(TransferErrorName(ErrorOf(CURLcode(code), text.isNull() ? nullptr : text.constData())),
                 TransferErrorName(TTransferError(error)));
    }

    void headerField_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        // The header is built with decoys: "X-ETag" has a longer name, the first ETag has odd case
        // and padding, and the second ETag has the same name in lower case.
        const QByteArray header = "HTTP/1.1 200 OK\r\n"
                                  "X-ETag: x\r\n"
                                  "ETAG:   \"a b\"  \r\n"
                                  "etag: \"second\"\r\n"
                                  "Empty:\r\n"
                                  "Last-Modified: Tue, 01 Jul 2025 00:00:00 GMT";
        // The name is matched ignoring case. The value loses its outer spaces but keeps the inner
        // one. The first of two matching fields wins, so "second" is never returned.
        QTest::newRow("any case, trimmed, first") << header << QByteArray("etag") << QByteArray("\"a b\"");
        QTest::newRow("name asked in capitals") << header << QByteArray("ETag") << QByteArray("\"a b\"");
        // Matching is on the whole name: "tag" is neither "X-ETag" nor "ETag".
        QTest::newRow("not a longer name") << header << QByteArray("tag") << QByteArray();
        // The last line has no CRLF and is still read to its end.
        QTest::newRow("last line, no line end")
            << header << QByteArray("last-modified") << QByteArray("Tue, 01 Jul 2025 00:00:00 GMT");
        // A field that is present but has no value gives the same empty result as a missing field.
        QTest::newRow("empty value") << header << QByteArray("empty") << QByteArray();
        QTest::newRow("missing") << header << QByteArray("content-range") << QByteArray();
        // The status line is not a field, even when the asked name equals its text.
        QTest::newRow("not the status line")
            << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("http/1.1 200 ok") << QByteArray();
    }

    void headerField()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QCOMPARE(HeaderField(header, name), value);
    }

    // Each row's lines follow a 503 status line, and "now" is fixed at 12:00:00 UTC in the test.
    // The result is a wait in milliseconds, capped at kMaxRetryAfterMs, or -1 when no Retry-After
    // value can be used.
    void retryAfterMs_data()
    {
        QTest::addColumn<QByteArray>("field"); // the header lines after the status line
        QTest::addColumn<int>("ms");
        // A whole number of seconds is multiplied by 1000: 5 gives 5000.
        QTest::newRow("seconds") << QByteArray("Retry-After: 5\r\n") << 5000;
        QTest::newRow("zero") << QByteArray("Retry-After: 0\r\n") << 0;
        // A negative number of seconds is clamped to no wait rather than refused.
        QTest::newRow("negative") << QByteArray("Retry-After: -5\r\n") << 0;
        // 31 seconds lies above the cap, so the cap itself is returned.
        QTest::newRow("over the cap") << QByteArray("Retry-After: 31\r\n") << kMaxRetryAfterMs;
        // In milliseconds this number would not fit in an int. It must still come out as the cap
        // and not as a wrapped value.
        QTest::newRow("huge") << QByteArray("Retry-After: 86400000000\r\n") << kMaxRetryAfterMs;
        QTest::newRow("name in capitals") << QByteArray("RETRY-AFTER: 7\r\n") << 7000;
        // Spaces before the colon and after the value are tolerated, and so is a line ending in LF
        // alone.
        QTest::newRow("spaces, no CR") << QByteArray("retry-after :  3 \n") << 3000;
        // A date form counts from now: 12:00:10 minus 12:00:00 gives 10000.
        QTest::newRow("date ahead") << QByteArray("Retry-After: Sun, 10 May 2026 12:00:10 +0000\r\n")
                                    << 10000;
        // The offset is applied first: 21:00:04 at +0900 is 12:00:04 UTC, which gives 4000.
        QTest::newRow("date in another zone")
            << QByteArray("Retry-After: Sun, 10 May 2026 21:00:04 +0900\r\n") << 4000;
        // A date a whole day ahead is far over the cap.
        QTest::newRow("date far ahead")
            << QByteArray("Retry-After: Mon, 11 May 2026 12:00:00 +0000\r\n") << kMaxRetryAfterMs;
        QTest::newRow("date past") << QByteArray("Retry-After: Sat, 09 May 2026 12:00:00 +0000\r\n") << 0;
        // Text, a fraction and an empty value are each unusable, and give -1.
        QTest::newRow("garbage") << QByteArray("Retry-After: soon\r\n") << -1;
        QTest::newRow("fraction") << QByteArray("Retry-After: 1.5\r\n") << -1;
        QTest::newRow("empty") << QByteArray("Retry-After:\r\n") << -1;
        QTest::newRow("missing") << QByteArray("Content-Length: 0\r\n") << -1;
        // "X-Retry-After" is another field and is ignored.
        QTest::newRow("another field's name") << QByteArray("X-Retry-After: 9\r\n") << -1;
        // Unlike HeaderField, which takes the first match, an unusable Retry-After does not end
        // the search: the later "4" gives 4000.
        QTest::newRow("garbage, then a number")
            << QByteArray("Retry-After: soon\r\nRetry-After: 4\r\n") << 4000;
        // The three forms of an HTTP date; servers must send the first.
        QTest::newRow("IMF-fixdate") << QByteArray("Retry-After: Sun, 10 May 2026 12:00:10 GMT\r\n") << 10000;
        // The RFC 850 form has a two-digit year, and 12:00:07 gives 7000.
        QTest::newRow("RFC 850") << QByteArray("Retry-After: Sunday, 10-May-26 12:00:07 GMT\r\n") << 7000;
        // The asctime form carries no zone and is read as UTC: 12:00:05 gives 5000.
        QTest::newRow("asctime") << QByteArray("Retry-After: Sun May 10 12:00:05 2026\r\n") << 5000;
        // Counted from the server's own Date: the local clock (12:00:00) is off by hours.
        QTest::newRow("server's clock behind")
            << QByteArray(
                   "Date: Sun, 10 May 2026 08:00:00 GMT\r\nRetry-After: Sun, 10 May 2026 08:00:12 GMT\r\n")
            << 12000;
        // Date is found even when it follows Retry-After: 15:00:03 minus 15:00:00 gives 3000.
        QTest::newRow("server's clock ahead")
            << QByteArray(
                   "Retry-After: Sun, 10 May 2026 15:00:03 GMT\r\nDate: Sun, 10 May 2026 15:00:00 GMT\r\n")
            << 3000;
        // A Retry-After earlier than the server's Date means no wait at all.
        QTest::newRow("date before the server's Date")
            << QByteArray(
                   "Date: Sun, 10 May 2026 12:00:09 GMT\r\nRetry-After: Sun, 10 May 2026 12:00:00 GMT\r\n")
            << 0;
        // One hour past the server's Date goes beyond the cap.
        QTest::newRow("far beyond the server's Date")
            << QByteArray(
                   "Date: Sun, 10 May 2026 08:00:00 GMT\r\nRetry-After: Sun, 10 May 2026 09:00:00 GMT\r\n")
            << kMaxRetryAfterMs;
        // A Date that cannot be parsed falls back to the local clock: 12:00:02 minus 12:00:00
        // gives 2000.
        QTest::newRow("garbage Date: the local clock")
            << QByteArray("Date: yesterday\r\nRetry-After: Sun, 10 May 2026 12:00:02 GMT\r\n") << 2000;
        // The seconds form ignores Date entirely.
        QTest::newRow("seconds, Date skewed")
            << QByteArray("Date: Sun, 10 May 2026 08:00:00 GMT\r\nRetry-After: 6\r\n") << 6000;
    }

    void retryAfterMs()
    {
        QFETCH(QByteArray, field);
        QFETCH(int, ms);
        // A fixed instant keeps the date rows repeatable. QVERIFY stops the row if the instant
        // fails to parse, rather than letting every row compare against an invalid time.
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-05-10T12:00:00Z"), Qt::ISODate);
        QVERIFY(now.isValid());
        // The status line is prepended, so the rows only give the field lines.
        QCOMPARE(RetryAfterMs("HTTP/1.1 503 Service Unavailable\r\n" + field, now), ms);
    }

    // Rows are the value of a Content-Range field, without its name. A total of "*" comes back as
    // -1. The numbers in invalid rows are never checked.
    void parseContentRange_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("total");
        QTest::newRow("range") << QByteArray("bytes 100-199/200") << true << 100LL << 199LL << 200LL;
        // A range of one byte has first equal to last.
        QTest::newRow("one byte") << QByteArray("bytes 9-9/10") << true << 9LL << 9LL << 10LL;
        QTest::newRow("total unknown") << QByteArray("bytes 0-9/*") << true << 0LL << 9LL << -1LL;
        QTest::newRow("unit in capitals") << QByteArray("BYTES 1-2/3") << true << 1LL << 2LL << 3LL;
        QTest::newRow("tab") << QByteArray("bytes\t1-2/3") << true << 1LL << 2LL << 3LL;
        // Whitespace around the whole value is trimmed, and a tab may separate the unit from the
        // range.
        QTest::newRow("spaces around") << QByteArray("  bytes 1-2/3 \t") << true << 1LL << 2LL << 3LL;
        // Positions are 64-bit, so values past 2^32 are read exactly.
        QTest::newRow("beyond 4 GB") << QByteArray("bytes 4294967296-4294967297/4294967298") << true
                                     << 4294967296LL << 4294967297LL << 4294967298LL;
        // The last byte must lie below the total: in a file of 10 bytes the last position is 9.
        QTest::newRow("last at total") << QByteArray("bytes 0-10/10") << false << 0LL << 0LL << 0LL;
        QTest::newRow("first after last") << QByteArray("bytes 5-4/10") << false << 0LL << 0LL << 0LL;
        QTest::newRow("no unit") << QByteArray("0-9/10") << false << 0LL << 0LL << 0LL;
        QTest::newRow("other unit") << QByteArray("items 0-9/10") << false << 0LL << 0LL << 0LL;
        // The '-' between the positions may not have spaces around it.
        QTest::newRow("spaces inside") << QByteArray("bytes 0 - 9/10") << false << 0LL << 0LL << 0LL;
        QTest::newRow("unsatisfied") << QByteArray("bytes */10") << false << 0LL << 0LL << 0LL;
        QTest::newRow("negative") << QByteArray("bytes -1-5/10") << false << 0LL << 0LL << 0LL;
        // Twenty digits overflow qint64, and the range is refused rather than wrapped.
        QTest::newRow("overflow") << QByteArray("bytes 0-99999999999999999999/*") << false << 0LL << 0LL
                                  << 0LL;
        QTest::newRow("garbage") << QByteArray("whatever") << false << 0LL << 0LL << 0LL;
        QTest::newRow("empty") << QByteArray() << false << 0LL << 0LL << 0LL;
    }

    void parseContentRange()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        const TContentRange range = ParseContentRange(value);
        QCOMPARE(range.Valid, valid);
        // Positions are fetched and compared only for valid rows.
        if (valid) {
            QFETCH(qint64, first);
            QFETCH(qint64, last);
            QFETCH(qint64, total);
            QCOMPARE(range.First, first);
            QCOMPARE(range.Last, last);
            QCOMPARE(range.Total, total);
        }
    }

    // Rows give the fields after a 200 status line, and the expected validator is its field name
    // in lower case plus its value as sent. A strong ETag is preferred. Failing that,
    // Last-Modified is used, but only when it is at least a minute older than the answer's Date.
    // Otherwise Field and Value are both empty.
    void pickValidator_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("value");
        // A modification time a minute before the answer: strong.
        const QByteArray modified =
            "Last-Modified: Tue, 01 Jul 2025 00:00:00 GMT\r\nDate: Tue, 01 Jul 2025 00:01:00 GMT\r\n";
        const QByteArray date = "Tue, 01 Jul 2025 00:00:00 GMT";
        // A strong ETag wins even when Last-Modified would also qualify.
        QTest::newRow("strong ETag") << "ETag: \"v1\"\r\n" + modified << QByteArray("etag")
                                     << QByteArray("\"v1\"");
        // An unquoted ETag in lower case still counts as strong.
        QTest::newRow("ETag in lower case")
            << QByteArray("etag: abc\r\n") << QByteArray("etag") << QByteArray("abc");
        // A weak "W/" ETag cannot confirm identical bytes, so the choice falls back to
        // Last-Modified.
        QTest::newRow("weak ETag") << "ETag: W/\"v1\"\r\n" + modified << QByteArray("last-modified") << date;
        QTest::newRow("empty ETag") << "ETag:\r\n" + modified << QByteArray("last-modified") << date;
        QTest::newRow("no ETag") << modified << QByteArray("last-modified") << date;
        QTest::newRow("weak ETag alone") << QByteArray("ETag: W/\"v1\"\r\n") << QByteArray() << QByteArray();
        QTest::newRow("neither") << QByteArray("Content-Length: 5\r\n") << QByteArray() << QByteArray();
        // Within the minute before the answer the file may have changed under the same time:
        // no validator, so nothing is resumed on it.
        QTest::newRow("modified at the answer's time")
            << QByteArray(
                   "Last-Modified: Tue, 01 Jul 2025 00:00:00 GMT\r\nDate: Tue, 01 Jul 2025 00:00:00 GMT\r\n")
            << QByteArray() << QByteArray();
        // 59 s before Date is refused, while the 60 s of `modified` above is accepted, so the
        // boundary lies between the two.
        QTest::newRow("modified 59 s before")
            << QByteArray(
                   "Date: Tue, 01 Jul 2025 00:00:59 GMT\r\nLast-Modified: Tue, 01 Jul 2025 00:00:00 GMT\r\n")
            << QByteArray() << QByteArray();
        QTest::newRow("modified after the answer")
            << QByteArray(
                   "Last-Modified: Tue, 01 Jul 2025 00:05:00 GMT\r\nDate: Tue, 01 Jul 2025 00:00:00 GMT\r\n")
            << QByteArray() << QByteArray();
        // Without a Date field, Last-Modified is never used, and the local clock is not used in
        // its place.
        QTest::newRow("modified, no Date")
            << QByteArray("Last-Modified: Tue, 01 Jul 2025 00:00:00 GMT\r\n") << QByteArray() << QByteArray();
        QTest::newRow("modified, garbage Date")
            << QByteArray("Last-Modified: Tue, 01 Jul 2025 00:00:00 GMT\r\nDate: soon\r\n") << QByteArray()
            << QByteArray();
        // The RFC 850 form is accepted when a day old, and its value is returned exactly as sent,
        // not reformatted.
        QTest::newRow("modified a day before, RFC 850")
            << QByteArray(
                   "Last-Modified: Monday, 30-Jun-25 00:00:00 GMT\r\nDate: Tue, 01 Jul 2025 00:00:00 GMT\r\n")
            << QByteArray("last-modified") << QByteArray("Monday, 30-Jun-25 00:00:00 GMT");
        // A weak ETag together with a Last-Modified only 30 s old leaves nothing usable.
        QTest::newRow("weak ETag, modified at the answer's time")
            << QByteArray("ETag: W/\"v1\"\r\nLast-Modified: Tue, 01 Jul 2025 00:00:00 GMT\r\n"
                          "Date: Tue, 01 Jul 2025 00:00:30 GMT\r\n")
            << QByteArray() << QByteArray();
    }

    void pickValidator()
    {
        QFETCH(QByteArray, fields);
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, value);
        // The status line is prepended to the row's fields.
        const TValidator validator = PickValidator("HTTP/1.1 200 OK\r\n" + fields);
        QCOMPARE(validator.Field, field);
        QCOMPARE(validator.Value, value);
    }

    // The file begun: 3000 bytes, 1000 of them kept, known by its ETag "v1" unless a row says
    // otherwise. total: what the answer makes the whole file; -1: not the rest of it.
    void restOfFileTotal_data()
    {
        // offset is the number of bytes already kept, and firstTotal is the size known from the
        // first answer (-1 when it was not known). field and validator are the validator
        // remembered from that first answer.
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("length"); // Content-Length; -1: none
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("firstTotal");
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("validator");
        QTest::addColumn<qint64>("total");
        // No Content-Length where the range alone is wrong, so that only its own rule can refuse it.
        const QByteArray etag = "etag";
        const QByteArray v1 = "\"v1\"";
        // Replaces the Content-Range of kPartHeader, or removes it when given nullptr.
        const auto range = [](const char* value) { return withField(kPartHeader, "Content-Range", value); };
        // Bytes 1000 to 2999 start at the kept 1000 and end one before the total of 3000. Their
        // length, 2999 - 1000 + 1, is 2000, which matches Content-Length, and the ETag matches, so
        // the file's total is 3000.
        QTest::newRow("the rest") << kPartHeader << 2000LL << 1000LL << 3000LL << etag << v1 << 3000LL;
        // A length of -1 means there was no Content-Length, so that check is skipped.
        QTest::newRow("no Content-Length") << kPartHeader << -1LL << 1000LL << 3000LL << etag << v1 << 3000LL;
        // With no earlier total, the 3000 from Content-Range is taken as it is.
        QTest::newRow("first length unknown")
            << kPartHeader << 2000LL << 1000LL << -1LL << etag << v1 << 3000LL;
        // Refused, because the range must start exactly at the offset, here 1000.
        QTest::newRow("starts early")
            << range("bytes 999-2999/3000") << -1LL << 1000LL << 3000LL << etag << v1 << -1LL;
        QTest::newRow("starts late") << range("bytes 1001-2999/3000") << -1LL << 1000LL << 3000LL << etag
                                     << v1 << -1LL;
        // Refused, because the range must end at the last byte of the total, here 2999.
        QTest::newRow("ends short") << range("bytes 1000-2998/3000") << -1LL << 1000LL << 3000LL << etag << v1
                                    << -1LL;
        // Refused, because a total differing from the known 3000 means the file has changed.
        QTest::newRow("another total")
            << range("bytes 1000-3999/4000") << -1LL << 1000LL << 3000LL << etag << v1 << -1LL;
        // Refused, because an unknown total cannot show that the range reaches the end of the
        // file.
        QTest::newRow("total unknown")
            << range("bytes 1000-2999/*") << -1LL << 1000LL << 3000LL << etag << v1 << -1LL;
        // A 206 with no Content-Range, or with one that cannot be parsed, cannot be placed in the
        // file.
        QTest::newRow("no Content-Range")
            << range(nullptr) << 2000LL << 1000LL << 3000LL << etag << v1 << -1LL;
        QTest::newRow("broken Content-Range")
            << range("bytes 1000-2999") << 2000LL << 1000LL << 3000LL << etag << v1 << -1LL;
        // Refused, because Content-Length must equal the range's length, 2000, in both directions.
        QTest::newRow("Content-Length too long")
            << kPartHeader << 3000LL << 1000LL << 3000LL << etag << v1 << -1LL;
        QTest::newRow("Content-Length too short")
            << kPartHeader << 1999LL << 1000LL << 3000LL << etag << v1 << -1LL;
        // The ETag must equal the remembered one exactly, so a different tag, its weak form or no
        // tag at all is refused.
        QTest::newRow("another ETag")
            << withField(kPartHeader, "ETag", "\"v2\"") << 2000LL << 1000LL << 3000LL << etag << v1 << -1LL;
        QTest::newRow("weak form of the ETag")
            << withField(kPartHeader, "ETag", "W/\"v1\"") << 2000LL << 1000LL << 3000LL << etag << v1 << -1LL;
        QTest::newRow("no ETag") << withField(kPartHeader, "ETag", nullptr) << 2000LL << 1000LL << 3000LL
                                 << etag << v1 << -1LL;
        const QByteArray modified = "last-modified";
        const QByteArray date = "Tue, 01 Jul 2025 00:00:00 GMT";
        // When the remembered validator is Last-Modified, the answer's ETag plays no part, and
        // only an unchanged Last-Modified is required.
        QTest::newRow("Last-Modified, ETag another") << withField(kPartHeader, "ETag", "\"v2\"") << 2000LL
                                                     << 1000LL << 3000LL << modified << date << 3000LL;
        QTest::newRow("Last-Modified changed")
            << withField(kPartHeader, "Last-Modified", "Wed, 02 Jul 2025 00:00:00 GMT") << 2000LL << 1000LL
            << 3000LL << modified << date << -1LL;
        QTest::newRow("no Last-Modified") << withField(kPartHeader, "Last-Modified", nullptr) << 2000LL
                                          << 1000LL << 3000LL << modified << date << -1LL;
        // With nothing kept, the answer is not a resumption, even though its range covers the
        // whole file.
        QTest::newRow("nothing kept")
            << range("bytes 0-2999/3000") << 3000LL << 0LL << 3000LL << etag << v1 << -1LL;
        // Without a remembered validator there is no way to tell that the bytes belong to the same
        // file.
        QTest::newRow("no validator")
            << kPartHeader << 2000LL << 1000LL << 3000LL << QByteArray() << QByteArray() << -1LL;
    }

    void restOfFileTotal()
    {
        QFETCH(QByteArray, header);
        QFETCH(qint64, length);
        QFETCH(qint64, offset);
        QFETCH(qint64, firstTotal);
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, validator);
        QFETCH(qint64, total);
        const std::optional<qint64> rest =
            RestOfFileTotal(header, length, offset, firstTotal, {field, validator});
        QCOMPARE(rest.value_or(-1), total);
    }

    // With delays of 1 s and 3 s after drops and the like, 100, 200 and 400 ms after a failed
    // connect, and a server given up after 15 s out of reach.
    void retryDelayMs_data()
    {
        // Columns mirror the TFailure members that retryDelayMs sets, plus the expected delay.
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("softFailures");
        QTest::addColumn<int>("connectFailures");
        QTest::addColumn<int>("outageTries");
        QTest::addColumn<qint64>("outageMs");
        QTest::addColumn<int>("retryAfterMs");
        QTest::addColumn<bool>("startOver");
        QTest::addColumn<int>("delay"); // -1: no more tries
        // A failure other than a refused connection: the connect and outage counters are zero, and
        // the delay is read from RetryDelaysMs.
        const auto soft = [](const char* name, TTransferError error, int status, int softFailures, int delay,
                             int retryAfterMs = -1, bool retry = true, bool startOver = false) {
            QTest::newRow(name) << int(error) << status << retry << softFailures << 0 << 0 << 0LL
                                << retryAfterMs << startOver << delay;
        };
        // The count of earlier soft failures indexes the delay list: 0 gives 1000, 1 gives 3000,
        // and 2 runs past the list, so there are no more tries.
        soft("drop", TTransferError::ConnectionLost, 0, 0, 1000);
        soft("drop again", TTransferError::ConnectionLost, 0, 1, 3000);
        soft("drop beyond", TTransferError::ConnectionLost, 0, 2, -1);
        // A timeout and the 5xx and 429 statuses share that same two-step schedule.
        soft("timeout", TTransferError::Timeout, 200, 0, 1000);
        soft("timeout beyond", TTransferError::Timeout, 200, 2, -1);
        soft("500", TTransferError::HttpStatus, 500, 0, 1000);
        soft("503 again", TTransferError::HttpStatus, 503, 1, 3000);
        soft("502 beyond", TTransferError::HttpStatus, 502, 2, -1);
        soft("429", TTransferError::HttpStatus, 429, 0, 1000);
        soft("429 beyond", TTransferError::HttpStatus, 429, 2, -1);
        // A longer Retry-After replaces the scheduled delay: 5000 rather than 1000.
        soft("Retry-After longer", TTransferError::HttpStatus, 503, 0, 5000, 5000);
        // A shorter Retry-After does not shorten the wait: 3000 is kept rather than 200.
        soft("Retry-After shorter", TTransferError::HttpStatus, 503, 1, 3000, 200);
        // Retry-After cannot add a try once the list is used up.
        soft("Retry-After beyond", TTransferError::HttpStatus, 503, 2, -1, 5000);
        // Other 4xx statuses, protocol errors, certificate trouble, size limits, write errors and
        // bad addresses are never tried again.
        soft("404", TTransferError::HttpStatus, 404, 0, -1);
        soft("401", TTransferError::HttpStatus, 401, 0, -1);
        soft("400", TTransferError::HttpStatus, 400, 0, -1);
        soft("refused answer", TTransferError::Protocol, 200, 0, -1);
        soft("certificate", TTransferError::Certificate, 0, 0, -1);
        soft("too large", TTransferError::TooLarge, 200, 0, -1);
        soft("write", TTransferError::Write, 200, 0, -1);
        soft("bad address", TTransferError::BadAddress, 0, 0, -1);
        // Retry set to false refuses every case.
        soft("drop, no retry", TTransferError::ConnectionLost, 0, 0, -1, -1, false);
        // A 206 that is not the rest of the file begun (after the one start-over that costs no
        // try): the part is thrown away and the file starts over while it has tries left.
        soft("mismatched 206", TTransferError::Protocol, 206, 0, 1000, -1, true, true);
        soft("mismatched 206 again", TTransferError::Protocol, 206, 1, 3000, -1, true, true);
        soft("mismatched 206 beyond", TTransferError::Protocol, 206, 2, -1, -1, true, true);
        soft("mismatched 206, no retry", TTransferError::Protocol, 206, 0, -1, -1, false, true);
        // Retry set to false wins over a Retry-After.
        soft("503, no retry", TTransferError::HttpStatus, 503, 0, -1, 5000, false);

        // A refused connection: the delay comes from ConnectRetryDelaysMs, indexed by
        // connectFailures, and the outage counters decide when to stop.
        const auto connect = [](const char* name, int connectFailures, int outageTries, qint64 outageMs,
                                int delay, bool retry = true) {
            QTest::newRow(name) << int(TTransferError::Connect) << 0 << retry << 0 << connectFailures
                                << outageTries << outageMs << -1 << false << delay;
        };
        // 0, 1 and 2 earlier failures give 100, 200 and 400.
        connect("connect", 0, 1, 0, 100);
        connect("connect again", 1, 2, 150, 200);
        connect("connect third", 2, 3, 450, 400);
        // Past the end of the connect list, its last delay repeats, whereas the soft list stops.
        connect("connect, last delay repeated", 7, 8, 5000, 400);
        // A long outage does not stop the first try within it.
        connect("outage long, one try", 0, 1, 60000, 100);
        // Below 15000 ms, even nine tries go on.
        connect("outage short of the limit", 4, 9, 14999, 400);
        // Once an outage has lasted 15000 ms and has had more than one try, the server is given
        // up.
        connect("outage at the limit", 4, 5, 15000, -1);
        // The outage counts tries that are not this file's own, so a file with no failures of its
        // own still stops.
        connect("outage over, other files' tries", 0, 6, 20000, -1);
        connect("connect, no retry", 0, 1, 0, -1, false);
    }

    void retryDelayMs()
    {
        QFETCH(int, error);
        QFETCH(int, status);
        QFETCH(bool, retry);
        QFETCH(int, softFailures);
        QFETCH(int, connectFailures);
        QFETCH(int, outageTries);
        QFETCH(qint64, outageMs);
        QFETCH(int, retryAfterMs);
        QFETCH(bool, startOver);
        QFETCH(int, delay);
        TTransferOptions options;
        // These are the delays named in the comment above the data.
        options.RetryDelaysMs = {1000, 3000};
        options.ConnectRetryDelaysMs = {100, 200, 400};
        options.UnreachableAfterMs = 15000;
        TFailure failure;
        failure.Error = TTransferError(error);
        failure.Status = status;
        failure.Retry = retry;
        failure.SoftFailures = softFailures;
        failure.ConnectFailures = connectFailures;
        failure.OutageTries = outageTries;
        failure.OutageMs = outageMs;
        failure.RetryAfterMs = retryAfterMs;
        failure.StartOver = startOver;
        QCOMPARE(RetryDelayMs(failure, options), delay);
    }

    // Options without delays leave nothing to try again.
    void retryDelayMsWithoutDelays()
    {
        // Defaults first, then both lists are emptied.
        TTransferOptions options;
        options.RetryDelaysMs.clear();
        options.ConnectRetryDelaysMs.clear();
        TFailure drop;
        drop.Error = TTransferError::ConnectionLost;
        drop.Retry = true;
        QCOMPARE(RetryDelayMs(drop, options), -1);
        TFailure refused;
        refused.Error = TTransferError::Connect;
        refused.Retry = true;
        // With OutageTries at 1 the outage limit cannot apply, so only the empty connect list can
        // refuse. No last delay is repeated when the list has none.
        refused.OutageTries = 1;
        QCOMPARE(RetryDelayMs(refused, options), -1);
    }

    // Which question a file in place is asked with: what was remembered, while it is the file
    // remembered; else its own time.
    void conditionForAFileInPlace_data()
    {
        // Columns: the remembered ETag and Last-Modified, the size and mtime of the file now on
        // disk, and the expected header line.
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("lastModified");
        QTest::addColumn<qint64>("size"); // of the file in place; remembered: 1000 at 1700000000000
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<QByteArray>("condition");
        const QByteArray lm = "Tue, 08 Dec 2026 01:02:03 GMT";
        const qint64 t = 1700000000000; // Tue, 14 Nov 2023 22:13:20 GMT
        // The fallback question uses the disk file's mtime, in milliseconds, written as an HTTP
        // date in GMT.
        const QByteArray own = "If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT";
        // A remembered ETag is preferred and asked as If-None-Match.
        QTest::newRow("the ETag") << QByteArray("\"abc-0\"") << lm << qint64(1000) << t
                                  << QByteArray("If-None-Match: \"abc-0\"");
        // Without an ETag, the server's own Last-Modified is sent exactly as remembered, not the
        // disk time.
        QTest::newRow("no ETag: the server's date")
            << QByteArray() << lm << qint64(1000) << t << QByteArray("If-Modified-Since: ") + lm;
        QTest::newRow("nothing remembered") << QByteArray() << QByteArray() << qint64(1000) << t << own;
        // A size differing from the remembered 1000 means the file is not the one remembered, so
        // its own time is used even though an ETag is known.
        QTest::newRow("another size on the disk") << QByteArray("\"abc-0\"") << lm << qint64(999) << t << own;
        // An mtime 60000 ms later also falls back, to a time one minute later, so the mtime must
        // match exactly.
        QTest::newRow("touched on the disk")
            << QByteArray("\"abc-0\"") << lm << qint64(1000) << t + 60000
            << QByteArray("If-Modified-Since: Tue, 14 Nov 2023 22:14:20 GMT");
    }
    void conditionForAFileInPlace()
    {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, lastModified);
        QFETCH(qint64, size);
        QFETCH(qint64, mtime);
        QFETCH(QByteArray, condition);
        TKnownFile known;
        known.ETag = etag;
        known.LastModified = lastModified;
        // Size and MTimeMs of -1 stand for nothing remembered. Otherwise they are the 1000 bytes
        // at t from the column comment.
        known.Size = etag.isEmpty() && lastModified.isEmpty() ? -1 : 1000;
        known.MTimeMs = known.Size < 0 ? -1 : 1700000000000;
        // The whole header line, name included, is compared.
        QCOMPARE(ConditionFor(known, size, mtime), condition);
    }
};

// The test class is declared in this .cpp with Q_OBJECT, so the moc output for it is included
// after the macro.
VELMIRA_TEST_GUILESS_MAIN(TestWireRules)
#include "tst_wirerules.moc"
