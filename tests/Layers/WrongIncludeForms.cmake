# A file that includes what its target may not read is refused, whatever form the
# include takes, and a file that keeps to its target's layer passes:
#   cmake -DSOURCE=<source folder> -DBUILD=<build folder> -DWORK=<scratch folder>
#         -P WrongIncludeForms.cmake
# Each probe is compiled as a file of a real target, with the compile command of one of
# that target's sources (the build's compile_commands.json) run through the includes'
# check as the build runs it. The probe lies in a copy of the target's folder made of
# links to everything around it in the source folder, so that quoted includes beside the
# probe, "..", and paths that climb out find the real files.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(READ ${BUILD}/compile_commands.json commands)
include(${BUILD}/layers/folders.cmake)
set(failures)
set(probes 0)

# Makes WORK/<n>/<folder> with links to the entries of SOURCE/<folder> and of each
# folder above it; gives the folder made.
function(qvd_mirror folder out)
  set(source ${SOURCE})
  set(mirror ${WORK}/${probes})
  string(REPLACE "/" ";" parts "${folder}")
  list(APPEND parts "")
  foreach(part IN LISTS parts)
    file(MAKE_DIRECTORY ${mirror})
    file(GLOB entries RELATIVE ${source} LIST_DIRECTORIES true ${source}/*)
    foreach(entry IN LISTS entries)
      if(NOT entry STREQUAL part)
        file(CREATE_LINK ${source}/${entry} ${mirror}/${entry} SYMBOLIC)
      endif()
    endforeach()
    set(source ${source}/${part})
    set(mirror ${mirror}/${part})
  endforeach()
  string(REGEX REPLACE "/$" "" mirror "${mirror}")
  set(${out} ${mirror} PARENT_SCOPE)
endfunction()

# Compiles Probe.cpp with `text` in (a copy of) the folder of `target` as a file of that
# target; gives the status and the output with white space made single spaces.
function(qvd_probe target text status output)
  math(EXPR probes "${probes} + 1")
  set(probes ${probes} PARENT_SCOPE)
  set(folders)
  foreach(entry IN LISTS qvd_folders)
    if(entry MATCHES "^(.*)\\|${target}$")
      list(APPEND folders ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(GET folders 0 source_folder)
  list(GET folders 1 build_folder)
  # The compile command of the target's first source.
  string(JSON count LENGTH "${commands}")
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON file GET "${commands}" ${index} file)
    string(JSON command GET "${commands}" ${index} command)
    string(JSON directory GET "${commands}" ${index} directory)
    if(directory STREQUAL build_folder AND file MATCHES "^${source_folder}/.*\\.cpp$"
       AND command MATCHES "/${target}\\.dir/")
      break()
    endif()
    set(file)
  endforeach()
  if(NOT file)
    message(FATAL_ERROR "no compile command of ${target} in ${BUILD}/compile_commands.json")
  endif()
  file(RELATIVE_PATH folder ${SOURCE} ${source_folder})
  qvd_mirror(${folder} mirror)
  string(CONFIGURE "${text}\n" text @ONLY)
  file(WRITE ${mirror}/Probe.cpp "${text}")
  separate_arguments(command UNIX_COMMAND "${command}")
  list(TRANSFORM command REPLACE "^${file}$" "${mirror}/Probe.cpp")
  list(FIND command "-o" at)
  math(EXPR at "${at} + 1")
  list(REMOVE_AT command ${at})
  list(INSERT command ${at} ${WORK}/${probes}.o)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DTARGET=${target} -DSOURCE_FOLDER=${source_folder}
            -DBUILD_FOLDER=${build_folder} -DSOURCE_ROOT=${SOURCE} -DBUILD_ROOT=${BUILD}
            -P ${SOURCE}/cmake/CheckIncludes.cmake -- ${command} -MD -MF ${WORK}/${probes}.d
    WORKING_DIRECTORY ${directory}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}")
  set(${status} ${result} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

# Each case: a name, the target, the probe's text, and the file that it reaches with whose
# it is ("passes" where the probe passes).
set(cases
  "climbing to the private header of a library it links"
  qvd_ui_choice [=[#include "../Qt/QtPrivate.h"]=] "lib/Qt/QtPrivate.h, a file of qvd_ui_qt"
  "climbing to a library it does not link"
  qvd_installer [=[#include "../../testing/Sandbox/include/Sandbox/Sandbox.h"]=]
  "testing/Sandbox/include/Sandbox/Sandbox.h, a file of qvd_sandbox"
  "climbing to a presentation"
  qvd_installer [=[#include "../Terminal/include/Terminal/TerminalApplication.h"]=]
  "lib/Terminal/include/Terminal/TerminalApplication.h, a file of qvd_ui_terminal"
  "the model climbing to a presentation"
  qvd_ui [=[#include "../Qt/include/Qt/QtApplication.h"]=]
  "lib/Qt/include/Qt/QtApplication.h, a file of qvd_ui_qt"
  "absolute"
  qvd_registry [=[#include "@SOURCE@/lib/InstallerSteps/include/InstallerSteps/Constants.h"]=]
  "lib/InstallerSteps/include/InstallerSteps/Constants.h, a file of qvd_installer_steps"
  "angled, absolute"
  qvd_support [=[#include <@SOURCE@/lib/Registry/include/Registry/RegValue.h>]=]
  "lib/Registry/include/Registry/RegValue.h, a file of qvd_registry"
  "through a macro"
  qvd_platform "#define QVD_PROBE_HEADER \"../Support/include/Helpers/LogWriter.h\"\n#include QVD_PROBE_HEADER"
  "lib/Support/include/Helpers/LogWriter.h, a file of qvd_support"
  "a test double"
  qvd_platform [=[#include "../../tests/Doubles/ManualClock.h"]=]
  "tests/Doubles/ManualClock.h, a file of qvd_testdoubles"
  "a test reaching a private header"
  qvd_uitestmain [=[#include "../lib/Qt/QtPrivate.h"]=] "lib/Qt/QtPrivate.h, a file of qvd_ui_qt"
  "its own files and those below it, in every form"
  qvd_installer "#include \"Installer/AppDelegate.h\"
#include \"InstallerSteps/InstallerSettings.h\"
#include <UI/Window.h>
#include \"../Registry/include/Registry/RegFile.h\"
#include \"@SOURCE@/lib/Support/include/Helpers/Text.h\"
#define QVD_PROBE_HEADER \"../Platform/include/Platform/Posix/Descriptor.h\"
#include QVD_PROBE_HEADER" passes
  "a presentation beside its private header, with the model and the Qt base"
  qvd_ui_qt [=[#include "QtPrivate.h"
#include "UI/View.h"
#include "QtBase/QtBase.h"]=] passes)

while(cases)
  list(POP_FRONT cases name target text expected)
  qvd_probe(${target} "${text}" status output)
  if(NOT expected STREQUAL "passes")
    string(FIND "${output}" "Probe.cpp (${target}) reads ${expected} " at)
    string(FIND "${output}" "${target} may read only its own files" summary)
    if(status EQUAL 0 OR at EQUAL -1 OR summary EQUAL -1)
      string(APPEND failures "${name}: expected \"${expected}\" refused (status ${status}):\n${output}\n")
    endif()
  elseif(NOT status EQUAL 0 OR NOT output STREQUAL "")
    string(APPEND failures "${name}: expected no refusal (status ${status}):\n${output}\n")
  endif()
endwhile()

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
