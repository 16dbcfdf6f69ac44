#pragma once

#include <QString>

// Folder ids the program asks the system for.
constexpr int CSIDL_PERSONAL = 5; // the member's documents folder
constexpr int CSIDL_APPDATA = 26; // the member's application-data folder
constexpr int CSIDL_FLAG_CREATE = 0x8000;

// The system's path of a special folder, without a trailing separator; with Create, the folder
// is made when missing. Falls back to the home folder when the system names none.
QString GetSpecialFolder(int FolderId, bool Create);

// The member's folder for what the program keeps between runs (the record of runs), without a
// trailing separator: $XDG_STATE_HOME when it is an absolute path, else ~/.local/state. Windows has
// no such folder: there it is the application-data folder, where the working folder is.
QString GetStateFolder();

// The path with the platform's separator at its end (an empty path becomes the separator).
QString AddPathDelimiter(const QString& Path);

// Makes Dir with every missing parent; true when it exists afterwards.
bool ForceDirectories(const QString& Dir);

// The same, with the system's reason when it fails: 0 when the folder is there afterwards, else
// the errno value of the step that failed (Windows' errors mapped to theirs).
int MakeFolders(const QString& Dir);

// Why files cannot be saved in an existing folder: a file is made there and removed again, so
// the answer is the system's own (permissions, a read-only disk or share). 0 when one could be
// made, and for a folder that is not there (it is made when the first file is saved). May take
// long on a network folder that does not answer: never asked on the window's thread.
int FolderWriteProblem(const QString& Dir);

// The folder of the help pages for a program in ApplicationDir: beside it (the build folder, and
// an installed program on Windows), else where the install puts them relative to it
// (../share/velmira/help). The first that holds the table of contents; beside it when none does.
QString FindHelpFolder(const QString& ApplicationDir);
