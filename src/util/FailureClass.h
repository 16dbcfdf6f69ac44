#pragma once

#include <QMetaType>

// What kind of trouble ended a connection or failed a file. The values are the exit codes of an
// unattended run, as download tools have them: where several happened, the lowest but None wins.
enum class TFailureClass : qint8 {
    None = 0,
    Generic = 1,     // another run holds the lock; no login pages can be shown here
    Settings = 2,    // the settings are incomplete (no provider, course, credentials or folder)
    FileIO = 3,      // a disk full, a folder that cannot be made, a file that cannot be written
    Network = 4,     // the server unreachable, timeouts, a connection lost
    Certificate = 5, // the server's certificate is not trusted
    Login = 6,       // the login refused: authentication, no membership
    Protocol = 7,    // an answer refused: too large, broken, a name that is no file name
    ServerError = 8, // the server answered with an error status
};
// The worse of two for the exit code: the lowest that happened.
inline TFailureClass WorseFailure(TFailureClass a, TFailureClass b)
{
    if (a == TFailureClass::None)
        return b;
    if (b == TFailureClass::None)
        return a;
    return b < a ? b : a;
}
Q_DECLARE_METATYPE(TFailureClass)
