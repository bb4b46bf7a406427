# How the project makes its targets.

# Warnings are errors in our own code only.
function(qvd_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror)
endfunction()

# A library in a folder of its own: its sources (SOURCES, with its private headers) beside
# its CMakeLists.txt, its public headers (HEADERS) in include/, which it hands on to the
# targets that link it. Both lists are relative to the library's folder.
function(qvd_library target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;HEADERS")
  add_library(${target} STATIC ${ARG_SOURCES})
  target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS include FILES ${ARG_HEADERS})
  qvd_warnings(${target})
endfunction()
