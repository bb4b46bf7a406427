// The application on Qt widgets: windows are Qt windows, the event loop is Qt's.
// The run loop's driver and the picture reader it runs with are in Platform/QtBase/.
#pragma once

#include <memory>

#include "UI/Application.h"

class QWidget;

namespace qvd::platform {

// The Qt application, made on first use; it makes the QApplication when there is none
// yet (tests make their own first).
Application& qtApplication();

// The Qt widget that shows a view, and the top-level widget of a window; null when the
// view or window is not shown by Qt widgets. For tests and for rendering pictures.
QWidget* qtWidget(const View& view);
QWidget* qtWindowWidget(const Window& window);

// Switches the application's appearance as the system would: sets QVD_APPEARANCE and
// the matching palette, which tells every window.
void qtSetAppearance(Appearance appearance);

// Conversions between Qt's screen space (origin at the virtual desktop's upper-left
// corner, y down) and ours (origin at the primary screen's lower-left corner, y up).
Rect fromQtRect(int x, int y, int width, int height);
Point fromQtPoint(double x, double y);
Point toQtTopLeft(const Point& origin, double height);

}  // namespace qvd::platform
