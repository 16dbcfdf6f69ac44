// The login driver's text helpers on page markup and addresses the browser reports.
#include "login/LoginDriver.h"

#include <QUrl>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // Up to three pieces separated by a NUL: the markup or address and two markers.
    const QStringList parts = text.split(QChar(u'\0'));
    const QString subject = parts.value(0);
    const QString first = parts.value(1, QStringLiteral("<form "));
    const QString second = parts.value(2, QStringLiteral("</form>"));

    QString cut = subject;
    if (CutAfter(cut, first) && !subject.endsWith(cut))
        abort();
    QString rest = subject;
    QString found;
    ExtractBetween(rest, first, second, found);
    // What is found is the text from the start marker on, up to the end marker.
    if (!found.isEmpty() && !QStringView(subject).mid(subject.indexOf(first)).startsWith(found))
        abort();

    (void)AdjustedYahooLoginMarkup(subject);
    (void)AdjustedYahooConsentMarkup(subject, first, second);
    (void)WalletIndexReplacement(first, second);
    (void)SameAddress(subject, first);

    // Only an address on the prefix's own host can lie under it.
    const bool under = AddressUnder(subject, first);
    if (under) {
        const QUrl url(subject), base(first);
        if (url.host() != base.host() || url.scheme() != base.scheme())
            abort();
    }
    (void)AddressUnder(subject, QStringLiteral("https://login.example/config/login?.src"));
    (void)AddressUnder(subject, QStringLiteral("https://auth.example/"));
    return 0;
}
