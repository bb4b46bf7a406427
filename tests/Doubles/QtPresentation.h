// Qt's presentation put in place, as the application's top puts in place the one it
// chose: the application on Qt widgets, the main run loop on Qt's event loop and Qt's
// picture reader, for the rest of the process. For the entries of programs that show
// windows, once their QApplication is made.
#pragma once

#include "Platform/Override.h"
#include "Qt/QtApplication.h"
#include "QtBase/QtBase.h"
#include "UI/Application.h"

namespace qvd::doubles {

inline void putQtPresentationInPlace() {
  platform::putInPlace(platform::qtApplication());
  platform::putInPlace(platform::qtMainRunLoop());
  platform::putInPlace(platform::qtPictureReader());
}

}  // namespace qvd::doubles
