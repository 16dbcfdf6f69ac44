// A file of the session floor that calls the page floor above it: it must not link.
#include <QString>

QString FileNotOpenedMessage(const QString& path);

QString SessionTellsWhatAPageWould()
{
    return FileNotOpenedMessage(QString());
}
