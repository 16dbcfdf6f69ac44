#pragma once

#include <QString>

#include <functional>

// A notice on the member's desktop (the freedesktop notification service on the session bus),
// where there is one; nothing, and no error, without a bus or without the service. done runs
// once the notice has been handed over, or at once when there is nowhere to hand it, and never
// later than a second and a half after the call.
void ShowDesktopNotice(const QString& title, const QString& body, std::function<void()> done);
