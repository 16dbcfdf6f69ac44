#pragma once

class QWidget;

// A window of fixed size offers no maximise and no resizing in its frame. Qt's flags say so on
// Windows; on X11 Qt still hands the window manager "resizable" and, for a title bar without
// buttons, no word on the buttons at all (so some draw every button, maximise included): there the
// window's frame hints are written from its flags with nothing that resizes or maximises, again
// whenever its native window is made anew.
void KeepFrameFixed(QWidget* window);
