# A link that the layers do not allow fails the configure, with a line for each:
#   cmake -DSOURCE=<source folder> -DWORK=<scratch folder> -DGENERATOR=<generator>
#         -DCOMPILER=<C++ compiler> -P AWrongLink.cmake
# The project is configured in WORK with links added to it at the end of its top folder,
# as a target_link_libraries in a library's CMakeLists.txt would add them.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
# Each case: the target, what it would link, and the configure's refusal.
set(cases
  qvd_ui qvd_registry "qvd_ui links qvd_registry, which the layers do not put below it"
  qvd_installer qvd_ui_qt "qvd_installer links qvd_ui_qt, which the layers do not put below it"
  qvd_registry "$<LINK_ONLY:qvd_sandbox>"
  "qvd_registry links qvd_sandbox, which the layers do not put below it"
  qvd_platform "$<$<CONFIG:Debug>:qvd_support>"
  "qvd_platform links $<$<CONFIG:Debug>:qvd_support>, which the layers cannot read")
set(links)
set(expected)
while(cases)
  list(POP_FRONT cases target library refusal)
  string(APPEND links "cmake_language(DEFER CALL target_link_libraries ${target} PUBLIC \"${library}\")\n")
  list(APPEND expected "${refusal}")
endwhile()
file(WRITE ${WORK}/links.cmake "${links}")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${COMPILER} -DQVD_BUILD_TESTS=OFF
                        -DQVD_BUILD_BENCH=OFF -DCMAKE_PROJECT_INCLUDE=${WORK}/links.cmake
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
set(failures)
foreach(refusal IN LISTS expected)
  string(FIND "${output}" "${refusal}" at)
  if(at EQUAL -1)
    string(APPEND failures "expected \"${refusal}\"\n")
  endif()
endforeach()
if(status EQUAL 0)
  string(APPEND failures "expected the configure to fail\n")
endif()

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "${failures}The configure said:\n${output}")
endif()
