#include "ui/FixedFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#if defined(VELMIRA_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

#if defined(VELMIRA_HAVE_XCB)
// The Motif window manager hints every X11 window manager reads for a frame's buttons.
enum : quint32 {
    MwmHintsFunctions = 1u << 0,
    MwmHintsDecorations = 1u << 1,
    MwmFuncMove = 1u << 2,
    MwmFuncMinimize = 1u << 3,
    MwmFuncClose = 1u << 5,
    MwmDecorBorder = 1u << 1,
    MwmDecorTitle = 1u << 3,
    MwmDecorMenu = 1u << 4,
    MwmDecorMinimize = 1u << 5,
};

void writeHints(QWidget* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !window->internalWinId())
        return;
    xcb_connection_t* connection = x11->connection();
    static const char kName[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
    if (!atom)
        return;
    const Qt::WindowFlags flags = window->windowFlags();
    quint32 hints[5] = {MwmHintsFunctions | MwmHintsDecorations, MwmFuncMove, MwmDecorBorder | MwmDecorTitle,
                        0, 0};
    if (flags & Qt::WindowMinimizeButtonHint) {
        hints[1] |= MwmFuncMinimize;
        hints[2] |= MwmDecorMinimize;
    }
    if (flags & Qt::WindowCloseButtonHint)
        hints[1] |= MwmFuncClose;
    if (flags & Qt::WindowSystemMenuHint)
        hints[2] |= MwmDecorMenu;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->internalWinId()), atom->atom,
                        atom->atom, 32, 5, hints);
    xcb_flush(connection);
    std::free(atom);
}

class TFixedFrameHints : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt writes its own hints each time it makes the native window; the window is shown (and
        // the window manager reads them) just after its show event.
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
            writeHints(static_cast<QWidget*>(watched));
        return false;
    }
};
#endif

} // namespace

void KeepFrameFixed(QWidget* window)
{
#if defined(VELMIRA_HAVE_XCB)
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    window->installEventFilter(new TFixedFrameHints(window));
    writeHints(window);
#else
    Q_UNUSED(window);
#endif
}
