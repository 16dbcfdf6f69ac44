#pragma once

// The window lives in a program of its own beside this one (velmira-window), so that a run without
// a window never loads the window's libraries (widgets, the web engine): they cost a start of its
// own tens of megabytes and tens of milliseconds.

// Replaces this process with the window program, with the same arguments; returns only when it
// could not be started (the member has been told why on standard error), with the exit code.
int ExecWindowProgram(int argc, char* argv[]);
