/*
 * Turns the quit signals into a Qt signal. The handler writes the signal's number as one byte into
 * a socket pair, and a notifier on the other end reads it in the event loop and emits
 * quitRequested. The pair and the handlers belong to the whole process, so only the first instance
 * installs them. A later instance has no notifier and leaves them alone; the first one's
 * destructor restores default handling and closes the pair.
 */
#include "cli/QuitSignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int gSignalSocket[2] = {-1, -1}; // [0] written by the handler, [1] read by the event loop
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onQuitSignal(int signal)
{
    // errno is saved and restored because write may change it while the interrupted code is
    // between a call and its errno check.
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(gSignalSocket[0], &byte, 1);
    errno = saved;
}
} // namespace

TQuitSignals::TQuitSignals(QObject* parent) : QObject(parent)
{
    if (gSignalSocket[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalSocket) != 0)
        return;
    FNotifier = new QSocketNotifier(gSignalSocket[1], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(gSignalSocket[1], &byte, 1) == 1)
            emit quitRequested(int(byte));
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

TQuitSignals::~TQuitSignals()
{
    if (!FNotifier)
        return;
    for (int signal : kSignals)
        ::signal(signal, SIG_DFL);
    delete FNotifier;
    ::close(gSignalSocket[0]);
    ::close(gSignalSocket[1]);
    gSignalSocket[0] = gSignalSocket[1] = -1;
}
#else
TQuitSignals::TQuitSignals(QObject* parent) : QObject(parent) {}
TQuitSignals::~TQuitSignals() = default;
#endif
