# A wrong include fails the build of the target that compiles it, even when only a
# target above it is built, again at the next build, and the build passes once the
# include is gone:
#   cmake -DSOURCE=<source folder> -DWORK=<scratch folder> -DGENERATOR=<generator>
#         -DCOMPILER=<C++ compiler> -P WrongIncludeInABuild.cmake
# The scratch project in WORK is laid out as the system is, with the project's layers
# (cmake/Layers.cmake): a library, a library above it that links it, and an application
# above both, each in a folder of its own with its public headers in include/ and a
# header beside its sources that no target lists.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
set(project ${WORK}/source)
file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(scratch LANGUAGES CXX)
include(${SOURCE}/cmake/Layers.cmake)
qvd_layer(low)
qvd_layer(high ABOVE low)
qvd_layer(app ABOVE high)
add_subdirectory(Low)
add_subdirectory(High)
add_subdirectory(App)
cmake_language(DEFER CALL qvd_check_layers)
")
file(WRITE ${project}/Low/CMakeLists.txt
     "add_library(low STATIC Low.cpp)\ntarget_include_directories(low PUBLIC include)\n")
file(WRITE ${project}/Low/include/Low/Low.h "int low();\n")
file(WRITE ${project}/Low/Unlisted.h "int lowUnlisted();\n")
file(WRITE ${project}/High/CMakeLists.txt "add_library(high STATIC High.cpp)
target_include_directories(high PUBLIC include)
target_link_libraries(high PUBLIC low)
")
file(WRITE ${project}/High/include/High/High.h "int high();\n")
file(WRITE ${project}/High/Unlisted.h "int highUnlisted();\n")
file(WRITE ${project}/App/CMakeLists.txt
     "add_executable(app main.cpp)\ntarget_link_libraries(app PRIVATE high)\n")

# The sources as they are right; a case puts its include at the head of one of them.
set(right_Low/Low.cpp "#include \"Low/Low.h\"\nint low() { return 1; }\n")
set(right_High/High.cpp
    "#include \"High/High.h\"\n#include \"Low/Low.h\"\nint high() { return low() + 1; }\n")
set(right_App/main.cpp "#include \"High/High.h\"\nint main() { return high() == 2 ? 0 : 1; }\n")
foreach(file IN ITEMS Low/Low.cpp High/High.cpp App/main.cpp)
  file(WRITE ${project}/${file} "${right_${file}}")
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${WORK}/build -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${COMPILER}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The scratch project did not configure:\n${output}")
endif()

set(failures)
# Builds the application alone; `expected` is the refusal's line, or "" for a build
# that passes.
function(qvd_build case step expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build --target app
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
  string(FIND "${output}" "${expected}" at)
  if(expected AND (status EQUAL 0 OR at EQUAL -1))
    string(APPEND failures "${case}, ${step}: expected the build to refuse \"${expected}\":\n${output}\n")
  elseif(NOT expected AND NOT status EQUAL 0)
    string(APPEND failures "${case}, ${step}: expected the build to pass:\n${output}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

qvd_build("the project as it is" "the first build" "")
# Each case: its name, the file it changes, the include put at its head, and the refusal.
set(cases
  "a library climbing to the one above it" Low/Low.cpp [=[#include "../High/include/High/High.h"]=]
  "Low/Low.cpp (low) reads High/include/High/High.h, a file of high"
  "an unlisted header beside the sources of a library above" Low/Low.cpp
  [=[#include "../High/Unlisted.h"]=] "Low/Low.cpp (low) reads High/Unlisted.h, a file of high"
  "an unlisted header beside the sources of a library it links" High/High.cpp
  [=[#include "../Low/Unlisted.h"]=] "High/High.cpp (high) reads Low/Unlisted.h, a file of low"
  "an absolute path to an unlisted header" App/main.cpp "#include \"${project}/Low/Unlisted.h\""
  "App/main.cpp (app) reads Low/Unlisted.h, a file of low")
while(cases)
  list(POP_FRONT cases case file include expected)
  file(WRITE ${project}/${file} "${include}\n${right_${file}}")
  qvd_build("${case}" "the first build" "${expected}")
  qvd_build("${case}" "the build again, with nothing new to compile" "${expected}")
  file(WRITE ${project}/${file} "${right_${file}}")
  qvd_build("${case}" "the build without the include" "")
endwhile()

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
