#pragma once

#include <QString>

// velmira --download-new: the member's stored choice fetched without anybody at the window.
// With credit billing it needs no display at all: no widget, no web engine, no OpenGL context is
// made. A provider whose login has pages needs the window for its login, and only for that.

// What the start found before any connection.
enum class TDownloadNewStart {
    Console, // credit billing: the run goes on here, without a window
    Window,  // a provider with login pages, and a display: the window logs in, the rest goes alone
    Ended,   // it ended already (settings, lock, no display); the exit code is set
};

// Runs the unattended fetch on the terminal (or from a timer) and returns its exit code, as
// download tools give them: 0 every new file fetched (or none new), 1 another Velmira 2 is
// running or no login page can be shown, 2 the settings are incomplete, 3 file I/O, 4 the
// network, 5 an untrusted certificate, 6 the login refused, 7 an answer refused, 8 the server's
// error; the lowest of 2 to 8 where several happened; 128 + the signal when one ended it.
// Window: the caller opens the window and lets it run the new files by itself once logged in.
int RunDownloadNew(int& argc, char** argv, TDownloadNewStart& start);

// Another Velmira 2 holds the lock: for a second unattended run, and for a window started while
// an unattended run goes on.
QString DownloadNewBusyMessage();
QString WindowBusyMessage();
