# The model and the installer's libraries link no presentation and no toolkit, and each
# fuzz harness links only what it uses, as the configure found it (build/layers/links.cmake,
# written by cmake/Layers.cmake):
#   cmake -DLINKS=<build>/layers/links.cmake -P WhatTheLibrariesLink.cmake
# The application, which chooses its presentation, links Qt Widgets: the data is read
# right.
cmake_minimum_required(VERSION 3.25)

set(failures)
include(${LINKS})

# What `target` links: ours into `ours`, third-party ones into `third_party`.
function(qvd_links target ours third_party)
  if(NOT DEFINED qvd_links_${target})
    message(FATAL_ERROR "no links of ${target} in ${LINKS}")
  endif()
  set(${ours} ${qvd_links_${target}} PARENT_SCOPE)
  set(${third_party} ${qvd_third_party_${target}} PARENT_SCOPE)
endfunction()

# `target` links none of `forbidden` (ours or third-party, a name ending in "*" stands
# for every name it starts).
function(qvd_links_none target)
  qvd_links(${target} ours third_party)
  foreach(library IN LISTS ours third_party)
    foreach(pattern IN LISTS ARGN)
      string(REGEX REPLACE "\\*$" "" head "${pattern}")
      string(FIND "${library}" "${head}" at)
      if((pattern MATCHES "\\*$" AND at EQUAL 0) OR library STREQUAL pattern)
        list(APPEND failures "${target} links ${library}")
      endif()
    endforeach()
  endforeach()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# `target` links every one of `expected`.
function(qvd_links_all target)
  qvd_links(${target} ours third_party)
  foreach(library IN LISTS ARGN)
    if(NOT library IN_LIST ours AND NOT library IN_LIST third_party)
      list(APPEND failures "${target} does not link ${library}")
    endif()
  endforeach()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# The presentations, the choice among them, and Qt.
set(presentations qvd_ui_qt qvd_ui_qtbase qvd_ui_terminal qvd_ui_choice Qt6::*)

qvd_links_none(qvd_ui ${presentations})
qvd_links_none(qvd_installer_steps qvd_ui ${presentations})
qvd_links_none(qvd_installer ${presentations})
qvd_links_none(replay_registry_script qvd_installer* qvd_sandbox qvd_ui ${presentations})
qvd_links_none(replay_registry_apply qvd_installer* qvd_ui ${presentations})
qvd_links_none(replay_settings_lookup qvd_installer qvd_sandbox qvd_ui ${presentations})
qvd_links_none(replay_text_functions qvd_installer* qvd_sandbox qvd_ui ${presentations})
qvd_links_all(qvdinstall qvd_installer qvd_ui_choice qvd_ui_qt qvd_ui_terminal Qt6::Widgets)

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
