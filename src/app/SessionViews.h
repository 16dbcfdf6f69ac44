#pragma once

class QLabel;
class TConnectionSession;
class TfraBrowser;
class TfraDownload;
class TRunStatusBar;
struct TNaviSettings;

// What renders a connection in the main window: the two pages it fills, the status bar's part of
// a run, and the status bar's provider and course panes.
struct TSessionViews
{
    TfraDownload* Download = nullptr;
    TfraBrowser* Login = nullptr;
    TRunStatusBar* RunStatus = nullptr;
    QLabel* Provider = nullptr;
    QLabel* Course = nullptr;
};

// Binds what the connection announces to the views, and the download page's intents (a run, the
// failed rows ticked again) back to the connection. The window's commands are no view: the window
// follows the connection's state for them itself.
void BindSessionViews(TConnectionSession& session, const TSessionViews& views, const TNaviSettings& settings);
