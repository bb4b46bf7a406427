# A wrong include fails the build of its target, again at the next build, and the build
# passes once the include is gone:
#   cmake -DSOURCE=<source folder> -DWORK=<scratch folder> -DGENERATOR=<generator>
#         -DCOMPILER=<C++ compiler> -P WrongIncludeInABuild.cmake
# The scratch project in WORK has two layers as the system has them: a library and,
# in a folder inside the library's, a library above it that links it.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/source/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(scratch LANGUAGES CXX)
include(${SOURCE}/cmake/Layers.cmake)
add_library(low STATIC Low/Low.cpp Low/Low.h)
add_library(high STATIC Low/High/High.cpp Low/High/High.h)
target_link_libraries(high PUBLIC low)
qvd_layer(low)
qvd_layer(high ABOVE low)
qvd_check_includes()
")
file(WRITE ${WORK}/source/Low/Low.h "int low();\n")
file(WRITE ${WORK}/source/Low/High/High.h "int high();\n")
file(WRITE ${WORK}/source/Low/High/High.cpp
     "#include \"High.h\"\n#include \"../Low.h\"\nint high() { return low() + 1; }\n")

set(failures)
# Builds the scratch project with `low_text` at the head of Low.cpp; the file is written
# only when that changes it, so that a build again finds nothing new to compile.
function(qvd_build low_text expect_failure step)
  set(text "${low_text}#include \"Low.h\"\nint low() { return 1; }\n")
  file(READ ${WORK}/source/Low/Low.cpp before)
  if(NOT before STREQUAL text)
    file(WRITE ${WORK}/source/Low/Low.cpp "${text}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(FIND "${output}" "Low/Low.cpp (low) reads Low/High/High.h: a file of high, which low does not link" at)
  if(expect_failure AND (status EQUAL 0 OR at EQUAL -1))
    set(failures "${failures}${step}: expected the build to fail on the include:\n${output}\n" PARENT_SCOPE)
  elseif(NOT expect_failure AND NOT status EQUAL 0)
    set(failures "${failures}${step}: expected the build to pass:\n${output}\n" PARENT_SCOPE)
  endif()
endfunction()

file(WRITE ${WORK}/source/Low/Low.cpp "#include \"Low.h\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/source -B ${WORK}/build -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${COMPILER}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The scratch project did not configure:\n${output}")
endif()
qvd_build("#include \"High/High.h\"\n" TRUE "the first build")
qvd_build("#include \"High/High.h\"\n" TRUE "the build again, with nothing new to compile")
qvd_build("" FALSE "the build without the include")

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
