#pragma once

// The transfer client's errors by name, so that a failed comparison says which.

#include "download/Transfer.h"

#include <QString>

#include <iterator>

inline QString TransferErrorName(TTransferError error)
{
    static const char* const names[] = {
        "None",       "BadAddress", "Connect",  "Certificate", "Timeout",  "ConnectionLost", "Protocol",
        "HttpStatus", "TooLarge",   "NoFolder", "Write",       "DiskFull", "Redirect",       "Aborted"};
    static_assert(std::size(names) == size_t(TTransferError::Aborted) + 1);
    return QString::fromLatin1(names[int(error)]);
}
