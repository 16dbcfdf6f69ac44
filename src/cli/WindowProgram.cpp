/*
 * Hands the run over to the window program in this program's own folder, passing on the same
 * argument list. The folder comes from the system's record of the running executable. On Unix
 * execv replaces the process, while on Windows it waits for the child and returns the child's
 * code. Reaching the end means the start failed, which is reported on standard error with exit
 * code 1.
 */
#include "cli/WindowProgram.h"

#include "util/Platform.h"

#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef Q_OS_WIN
#include <process.h>
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#include <unistd.h>
#endif

namespace {

// This program's own folder, from the system (no Qt application exists yet).
QByteArray ownFolder(const char* argv0)
{
#ifdef Q_OS_WIN
    Q_UNUSED(argv0);
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    QByteArray file(path, int(n));
    return file.left(std::max(file.lastIndexOf('\\'), file.lastIndexOf('/')));
#else
    char path[PATH_MAX] = {};
    // readlink does not end the text with a null, so the buffer is kept one byte short and the
    // length is taken from n.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    QByteArray file;
    if (n > 0) {
        file = QByteArray(path, n);
    } else if (char* real = ::realpath(argv0, nullptr)) { // systems without /proc
        file = real;
        std::free(real);
    }
    return file.left(file.lastIndexOf('/'));
#endif
}

} // namespace

int ExecWindowProgram(int argc, char* argv[])
{
    const QByteArray program =
        ownFolder(argv[0]) + (kWindowsBuild ? "\\velmira-window.exe" : "/velmira-window");
    std::vector<char*> arguments(argv, argv + argc);
    arguments.push_back(nullptr);
#ifdef Q_OS_WIN
    // Windows has no exec: the window is started and this process ends with it.
    const intptr_t code = _spawnv(_P_WAIT, program.constData(), arguments.data());
    if (code >= 0)
        return int(code);
#else
    ::execv(program.constData(), arguments.data());
#endif
    const int error = errno;
    std::fprintf(stderr, "Velmira 2: %s: %s\n", program.constData(), std::strerror(error));
    return 1;
}
