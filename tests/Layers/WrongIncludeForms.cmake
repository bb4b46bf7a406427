# A file that includes what its layer may not read is refused, whatever form the
# include takes, and a file that keeps to its layer passes:
#   cmake -DSOURCE=<source folder> -DCHECKS=<build>/include-check -DWORK=<scratch folder>
#         -P WrongIncludeForms.cmake
# Each probe lies in a folder of a layer as its own files do: the folder is made in
# WORK with links to everything around it in the source folder, so that quoted
# includes relative to the probe, "..", and paths that climb out find the real files.
# The probe is then checked as a file of that layer's target.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
set(failures 0)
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

# Checks Probe.cpp with `text` in `folder` as a file of `target`; gives the check's
# status and its output with white space made single spaces. Libraries named after the
# output are taken as linked by the target besides those it links.
function(qvd_probe folder target text status output)
  math(EXPR next "${probes} + 1")
  set(probes ${next} PARENT_SCOPE)
  set(probes ${next})
  qvd_mirror(${folder} mirror)
  string(CONFIGURE "${text}\n" text @ONLY)
  file(WRITE ${mirror}/Probe.cpp "${text}")
  set(manifest ${CHECKS}/${target}.cmake)
  if(ARGN)
    set(manifest ${WORK}/${probes}.cmake)
    file(WRITE ${manifest} "include([==[${CHECKS}/${target}.cmake]==])\nlist(APPEND qvd_linked ${ARGN})\n")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DFILES=${mirror}/Probe.cpp
            -P ${SOURCE}/cmake/CheckIncludes.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}")
  set(${status} ${result} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

# The probe is refused with a line naming it, its target, the file it reached and why,
# and with the libraries that the target may use. Libraries named after `allowed` are
# taken as linked by the target besides those it links.
function(qvd_refused form folder target text expected allowed)
  qvd_probe(${folder} ${target} "${text}" status output ${ARGN})
  set(line "${folder}/Probe.cpp (${target}) reads ${expected}")
  string(FIND "${output}" "${line}" at)
  set(head "${target} may read its own files and those of the libraries it links")
  string(FIND "${output}" "${head} that the layers put below it: ${allowed}" summary)
  if(summary EQUAL -1)
    string(FIND "${output}" "${head} (it has no place in the layers): ${allowed}" summary)
  endif()
  if(status EQUAL 0 OR at EQUAL -1 OR summary EQUAL -1)
    message(NOTICE "${form}: expected a refusal with \"${line}\" (status ${status}):\n${output}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
  set(probes ${probes} PARENT_SCOPE)
endfunction()

function(qvd_passes form folder target text)
  qvd_probe(${folder} ${target} "${text}" status output)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "")
    message(NOTICE "${form}: expected no refusal (status ${status}):\n${output}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
  set(probes ${probes} PARENT_SCOPE)
endfunction()

qvd_refused("quoted, a folder beside the file" Platform qvd_platform
  [=[#include "UI/Geometry.h"]=]
  "Platform/UI/Geometry.h: a file of qvd_ui, which qvd_platform does not link" "none")
qvd_refused("quoted, climbing with .." Installer qvd_installer
  [=[#include "../Sandbox/Sandbox.h"]=]
  "Sandbox/Sandbox.h: a file of qvd_sandbox, which qvd_installer does not link"
  "qvd_installer_steps, qvd_ui, qvd_registry, qvd_platform, qvd_support")
qvd_refused("climbing to a presentation" Installer qvd_installer
  [=[#include "../Platform/Terminal/TerminalApplication.h"]=]
  "Platform/Terminal/TerminalApplication.h: a file of qvd_ui_terminal, which qvd_installer does not link"
  "qvd_installer_steps, qvd_ui, qvd_registry, qvd_platform, qvd_support")
qvd_refused("climbing to a presentation that the installer would link" Installer qvd_installer
  [=[#include "../Platform/Terminal/TerminalApplication.h"]=]
  "Platform/Terminal/TerminalApplication.h: a file of qvd_ui_terminal, which the layers do not put below qvd_installer"
  "qvd_installer_steps, qvd_ui, qvd_registry, qvd_platform, qvd_support" qvd_ui_terminal)
qvd_refused("the model reaching a presentation that it would link" Platform/UI qvd_ui
  [=[#include "../Qt/QtApplication.h"]=]
  "Platform/Qt/QtApplication.h: a file of qvd_ui_qt, which the layers do not put below qvd_ui"
  "qvd_platform" qvd_ui_qt)
qvd_refused("absolute" Registry qvd_registry
  [=[#include "@SOURCE@/Installer/Constants.h"]=]
  "Installer/Constants.h: a file of qvd_installer_steps, which qvd_registry does not link"
  "qvd_support, qvd_platform")
qvd_refused("a private header of a library below" Platform/Presentations qvd_ui_choice
  [=[#include "../Qt/QtPrivate.h"]=]
  "Platform/Qt/QtPrivate.h: a private header of qvd_ui_qt, which only its own files read"
  "qvd_ui, qvd_ui_qt, qvd_ui_terminal, qvd_ui_qtbase, qvd_platform")
qvd_refused("a test reaching a private header" tests/Doubles qvd_uitestmain
  [=[#include "../../Platform/Qt/QtPrivate.h"]=]
  "Platform/Qt/QtPrivate.h: a private header of qvd_ui_qt, which only its own files read"
  "qvd_ui_qt, qvd_ui_qtbase, qvd_ui, qvd_platform")
qvd_refused("angled, absolute" Helpers qvd_support
  [=[#include <@SOURCE@/Registry/RegValue.h>]=]
  "Registry/RegValue.h: a file of qvd_registry, which qvd_support does not link"
  "qvd_platform")
qvd_refused("through a macro" Platform/Posix qvd_platform
  "#define QVD_PROBE_HEADER \"../../Helpers/LogWriter.h\"\n#include QVD_PROBE_HEADER"
  "Helpers/LogWriter.h: a file of qvd_support, which qvd_platform does not link" "none")
qvd_refused("a test double" Platform qvd_platform
  [=[#include "../tests/Doubles/ManualClock.h"]=]
  "tests/Doubles/ManualClock.h: a file of qvd_testdoubles, which qvd_platform does not link"
  "none")

qvd_passes("its own files and those below it, in every form" Installer qvd_installer
  "#include \"Constants.h\"
#include \"Installer/InstallerSettings.h\"
#include \"../Registry/RegFile.h\"
#include <UI/Window.h>
#include \"@SOURCE@/Helpers/Text.h\"
#define QVD_PROBE_HEADER \"../Platform/Posix/Descriptor.h\"
#include QVD_PROBE_HEADER")
qvd_passes("a presentation beside the model it uses" Platform/Qt qvd_ui_qt
  [=[#include "QtPrivate.h"
#include "../UI/View.h"
#include "../QtBase/QtBase.h"]=])

file(REMOVE_RECURSE ${WORK})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${probes} probes were not checked as expected")
endif()
