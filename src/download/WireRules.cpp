#include "download/WireRules.h"

#include "download/CurlHandles.h"
#include "util/AnsiText.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace {

// One part of a parsed address; null when it has none.
TCurlText urlPart(CURLU* url, CURLUPart part, unsigned int flags)
{
    char* text = nullptr;
    const CURLUcode code = curl_url_get(url, part, &text, flags);
    TCurlText owned(text);
    return code == CURLUE_OK ? std::move(owned) : TCurlText();
}

// An HTTP date in any of its three forms (IMF-fixdate, RFC 850, asctime), in seconds since the
// epoch; nothing when it does not parse.
std::optional<qint64> httpDate(const QByteArray& value)
{
    if (value.isEmpty())
        return std::nullopt;
    const time_t when = curl_getdate(value.constData(), nullptr);
    if (when == time_t(-1))
        return std::nullopt;
    return qint64(when);
}

} // namespace

QByteArray WireAddress(const QString& url)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = ToAnsi(url);
    QByteArray wire;
    wire.reserve(bytes.size() + bytes.size() / 2);
    const auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        bool escape = c >= 0x80 || c < 0x20 || c == 0x7f || std::strchr(" \"<>\\^`{|}", c) != nullptr;
        if (c == '%')
            escape = !(i + 2 < bytes.size() && isHex(bytes[i + 1]) && isHex(bytes[i + 2]));
        if (escape) {
            wire += '%';
            wire += hex[c >> 4];
            wire += hex[c & 0x0f];
        } else {
            wire += char(c);
        }
    }
    return wire;
}

QByteArray OriginOf(const QByteArray& url, QByteArray* schemeOut)
{
    const TCurlUrl parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.constData(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return QByteArray();
    const TCurlText scheme = urlPart(parsed.get(), CURLUPART_SCHEME, 0);
    const TCurlText host = urlPart(parsed.get(), CURLUPART_HOST, 0);
    const TCurlText port = urlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || host.get()[0] == '\0' || !port)
        return QByteArray();
    if (schemeOut)
        *schemeOut = QByteArray(scheme.get()).toLower();
    return QByteArray(scheme.get()).toLower() + "://" + QByteArray(host.get()).toLower() + ':' +
           QByteArray(port.get());
}

bool IsWebScheme(const QByteArray& scheme)
{
    return scheme == "http" || scheme == "https";
}

TTransferError ErrorOf(CURLcode code, const char* text)
{
    switch (code) {
    case CURLE_URL_MALFORMAT: // curl's own check of the address, before anything is sent
        return TTransferError::BadAddress;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_OPERATION_TIMEDOUT: // only the connect timeout is curl's; the others are ours
        return TTransferError::Connect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return TTransferError::Certificate;
    case CURLE_FILESIZE_EXCEEDED:
        return TTransferError::TooLarge;
    case CURLE_UNSUPPORTED_PROTOCOL: // after our scheme check only a reply that is not HTTP
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_OUT_OF_MEMORY: // what a header larger than curl takes gives before 8.6
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
        return TTransferError::Protocol;
    default:
        // A broken chunk or an oversized header is reported as a receive error: curl's text
        // tells it from a drop.
        if (code == CURLE_RECV_ERROR && text) {
            const QByteArray said = QByteArray(text).toLower();
            if (said.contains("chunk") || said.contains("header"))
                return TTransferError::Protocol;
        }
        return TTransferError::ConnectionLost;
    }
}

QByteArray HeaderField(const QByteArray& header, const QByteArray& name)
{
    const QByteArray key = '\n' + name.toLower() + ':';
    const qsizetype at = header.toLower().indexOf(key);
    if (at < 0)
        return QByteArray();
    const qsizetype from = at + key.size();
    const qsizetype end = header.indexOf('\n', from);
    return header.mid(from, end < 0 ? -1 : end - from).trimmed();
}

int RetryAfterMs(const QByteArray& header, const QDateTime& now)
{
    for (const QByteArray& line : header.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "retry-after")
            continue;
        const QByteArray value = line.mid(colon + 1).trimmed();
        bool number = false;
        const qint64 seconds = value.toLongLong(&number);
        if (number)
            return int(std::clamp<qint64>(seconds, 0, kMaxRetryAfterMs / 1000) * 1000);
        const std::optional<qint64> when = httpDate(value);
        if (!when)
            continue;
        // Measured against the server's own clock when it says what time it is: a local clock
        // that is off must not turn the wait into nothing or into the longest.
        const std::optional<qint64> said = httpDate(HeaderField(header, "date"));
        const qint64 from = said ? *said * 1000 : now.toMSecsSinceEpoch();
        return int(std::clamp<qint64>(*when * 1000 - from, 0, kMaxRetryAfterMs));
    }
    return -1;
}

TContentRange ParseContentRange(const QByteArray& value)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes[ \\t]+(\\d+)-(\\d+)/(\\d+|\\*)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value.trimmed()));
    TContentRange range;
    if (!match.hasMatch())
        return range;
    bool okFirst = false;
    bool okLast = false;
    bool okTotal = true;
    range.First = match.captured(1).toLongLong(&okFirst);
    range.Last = match.captured(2).toLongLong(&okLast);
    if (match.captured(3) != QLatin1String("*"))
        range.Total = match.captured(3).toLongLong(&okTotal);
    range.Valid = okFirst && okLast && okTotal && range.First <= range.Last &&
                  (range.Total < 0 || range.Last < range.Total);
    return range;
}

TValidator PickValidator(const QByteArray& header)
{
    TValidator validator{"etag", HeaderField(header, "etag")};
    if (!validator.Value.isEmpty() && !validator.Value.startsWith("W/"))
        return validator;
    // A modification time is only strong when it is at least a minute older than the answer
    // itself: within that minute the file may have been replaced under the same time.
    const QByteArray modified = HeaderField(header, "last-modified");
    const std::optional<qint64> modifiedAt = httpDate(modified);
    const std::optional<qint64> answeredAt = httpDate(HeaderField(header, "date"));
    if (modifiedAt && answeredAt && *answeredAt - *modifiedAt >= kStrongModifiedSeconds)
        return {"last-modified", modified};
    return {};
}

std::optional<qint64> RestOfFileTotal(const QByteArray& header, qint64 contentLength, qint64 offset,
                                      qint64 total, const TValidator& validator)
{
    const TContentRange range = ParseContentRange(HeaderField(header, "content-range"));
    const bool rest = offset > 0 && range.Valid && range.First == offset && range.Total >= 0 &&
                      range.Last == range.Total - 1 && (total < 0 || range.Total == total) &&
                      (contentLength < 0 || contentLength == range.Total - offset) &&
                      !validator.Field.isEmpty() && HeaderField(header, validator.Field) == validator.Value;
    if (!rest)
        return std::nullopt;
    return range.Total;
}

int RetryDelayMs(const TFailure& failure, const TTransferOptions& options)
{
    if (!failure.Retry)
        return -1;
    int delay = -1;
    switch (failure.Error) {
    case TTransferError::ConnectionLost:
    case TTransferError::Timeout:
        if (failure.SoftFailures < options.RetryDelaysMs.size())
            delay = options.RetryDelaysMs[failure.SoftFailures];
        break;
    case TTransferError::Protocol:
        // A part that was not the rest of the file begun: it starts over while it has tries.
        if (failure.StartOver && failure.SoftFailures < options.RetryDelaysMs.size())
            delay = options.RetryDelaysMs[failure.SoftFailures];
        break;
    case TTransferError::HttpStatus:
        if ((failure.Status >= 500 || failure.Status == 429) &&
            failure.SoftFailures < options.RetryDelaysMs.size())
            delay = options.RetryDelaysMs[failure.SoftFailures];
        break;
    case TTransferError::Connect: {
        // The server is given up only once it has not been reached for a while, however many
        // files tried it meanwhile.
        const bool givenUp =
            failure.OutageTries >= 2 && failure.OutageMs >= std::max(0, options.UnreachableAfterMs);
        if (!givenUp && !options.ConnectRetryDelaysMs.isEmpty())
            delay = options.ConnectRetryDelaysMs[std::min<qsizetype>(
                failure.ConnectFailures, options.ConnectRetryDelaysMs.size() - 1)];
        break;
    }
    default:
        break;
    }
    if (delay < 0)
        return -1;
    return std::max(delay, failure.RetryAfterMs);
}

QByteArray ConditionFor(const TKnownFile& known, qint64 size, qint64 mtimeMs)
{
    const bool same = known.Size == size && known.MTimeMs == mtimeMs;
    if (same && !known.ETag.isEmpty())
        return "If-None-Match: " + known.ETag;
    if (same && !known.LastModified.isEmpty())
        return "If-Modified-Since: " + known.LastModified;
    // The file's own time, as an HTTP date (always in English, always GMT).
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(mtimeMs, Qt::UTC);
    return "If-Modified-Since: " +
           QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " GMT";
}
