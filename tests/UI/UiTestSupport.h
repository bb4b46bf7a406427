// Shared helpers of the tests of the platform's windows.
#pragma once

#include <ostream>
#include <string>

#include "Platform/FileSystemView.h"
#include "UI/Geometry.h"

namespace qvd::platform {

// Where a file of the tests' root (a folder of their own, without links) lies here.
inline std::string onHost(const std::string& macPath) {
  return rootFolder() + macPath;
}

// Readable values in test failures.
inline void PrintTo(const Point& point, std::ostream* out) {
  *out << "(" << point.x << ", " << point.y << ")";
}
inline void PrintTo(const Size& size, std::ostream* out) {
  *out << size.width << " x " << size.height;
}
inline void PrintTo(const Rect& rect, std::ostream* out) {
  *out << "(" << rect.origin.x << ", " << rect.origin.y << ", " << rect.size.width << ", "
       << rect.size.height << ")";
}

}  // namespace qvd::platform
