# The layers of the system, declared once, and the build's checks that keep to them.
#
# qvd_layer(<target> [ABOVE <target>...]) places a library, or the application, in the
# layers directly above the targets named; what lies below those lies below it too. The
# layers are declared before the targets are made. Targets without a place (tests,
# benchmarks, fuzz harnesses, the sandboxes, tools) may link every library.
#
# qvd_check_layers(), once every target is made and linked, checks every target of the project:
# - Links: a target in the layers links, of ours, only targets that the layers put below
#   it (what target_link_libraries gave it, for itself or for those that link it). Any
#   other link fails the configure.
# - Include folders: those of ours lie in the target's own folder (where its
#   CMakeLists.txt is) or in its build folder, so that what it may include beyond its
#   own files comes only from the usage requirements of what it links.
# - Includes: every target compiles through CheckIncludes.cmake as its compiler
#   launcher, which refuses what include folders cannot: a file of ours that lies
#   neither in the target's own folders nor in an include folder of the compile
#   (reached climbing with "..", from "/", or beside another library's sources). So a
#   build of any target, alone or not, checks every object that it compiles.
# Its data lands in build/layers/: each target's folders (folders.cmake, for the
# launcher's messages) and what each target links, directly or through what it links
# (links.cmake: ours in qvd_links_<target>, third-party in qvd_third_party_<target>),
# which the tests read.

set(QVD_INCLUDE_CHECK ${CMAKE_CURRENT_LIST_DIR}/CheckIncludes.cmake)

function(qvd_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "ABOVE")
  set(under)
  foreach(below IN LISTS ARG_ABOVE)
    get_property(layered GLOBAL PROPERTY QVD_LAYERED)
    if(NOT below IN_LIST layered)
      message(FATAL_ERROR "qvd_layer: ${below} is not in the layers (declare it before ${target})")
    endif()
    get_property(more GLOBAL PROPERTY QVD_UNDER_${below})
    list(APPEND under ${below} ${more})
  endforeach()
  list(REMOVE_DUPLICATES under)
  set_property(GLOBAL PROPERTY QVD_UNDER_${target} ${under})
  set_property(GLOBAL APPEND PROPERTY QVD_LAYERED ${target})
endfunction()

# The targets made in `folder` and the folders below it.
function(qvd_targets_in folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS folders)
    qvd_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The links that `target` names itself (for itself or for those that link it), with
# $<LINK_ONLY:...> taken off and aliases resolved.
function(qvd_direct_links target out)
  get_target_property(direct ${target} LINK_LIBRARIES)
  get_target_property(passed ${target} INTERFACE_LINK_LIBRARIES)
  set(links)
  foreach(item IN LISTS direct passed)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(TARGET "${item}")
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
    endif()
    if(item AND NOT item MATCHES "-NOTFOUND$")
      list(APPEND links "${item}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES links)
  set(${out} ${links} PARENT_SCOPE)
endfunction()

function(qvd_check_layers)
  get_property(layered GLOBAL PROPERTY QVD_LAYERED)
  qvd_targets_in(${CMAKE_SOURCE_DIR} targets)
  set(problems)
  foreach(name IN LISTS layered)
    if(NOT TARGET ${name})
      list(APPEND problems "${name} is in the layers but no target")
    endif()
  endforeach()
  set(folders "# Written by the configure (cmake/Layers.cmake): each target's folders.\n")
  set(links "# Written by the configure (cmake/Layers.cmake): what each target links.\n")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    string(APPEND folders "list(APPEND qvd_folders [==[${source_dir}|${target}]==] "
                          "[==[${binary_dir}|${target}]==])\n")

    # Links against the layers.
    qvd_direct_links(${target} direct)
    if(target IN_LIST layered)
      get_property(under GLOBAL PROPERTY QVD_UNDER_${target})
      foreach(item IN LISTS direct)
        if(item MATCHES "[$<>]")
          list(APPEND problems "${target} links ${item}, which the layers cannot read")
        elseif(TARGET ${item} AND NOT item MATCHES "::" AND NOT item IN_LIST under)
          list(APPEND problems "${target} links ${item}, which the layers do not put below it")
        endif()
      endforeach()
    endif()

    # What it links through what it links, for the tests.
    set(pending ${direct})
    set(ours)
    set(third_party)
    while(pending)
      list(POP_FRONT pending item)
      if(NOT TARGET "${item}" OR item IN_LIST ours OR item IN_LIST third_party)
        continue()
      elseif(item MATCHES "::")
        list(APPEND third_party ${item})
      else()
        list(APPEND ours ${item})
      endif()
      qvd_direct_links(${item} more)
      list(APPEND pending ${more})
    endwhile()
    string(APPEND links "set(qvd_links_${target} \"${ours}\")\n"
                        "set(qvd_third_party_${target} \"${third_party}\")\n")

    # Include folders in its own folders, and the includes' check on its compiles.
    get_target_property(own ${target} INCLUDE_DIRECTORIES)
    get_target_property(handed ${target} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(folder IN LISTS own handed)
      string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" folder "${folder}")
      if(NOT folder OR folder MATCHES "[$<>]")
        continue()
      endif()
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${folder}" NORMALIZE in_build)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${folder}" NORMALIZE in_source)
      cmake_path(IS_PREFIX binary_dir "${folder}" NORMALIZE in_own_build)
      cmake_path(IS_PREFIX source_dir "${folder}" NORMALIZE in_own_source)
      if((in_build AND NOT in_own_build) OR (in_source AND NOT in_build AND NOT in_own_source))
        list(APPEND problems "${target} has the include folder ${folder}, outside its own folders")
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -DTARGET=${target} -DSOURCE_FOLDER=${source_dir}
      -DBUILD_FOLDER=${binary_dir} -DSOURCE_ROOT=${CMAKE_SOURCE_DIR}
      -DBUILD_ROOT=${CMAKE_BINARY_DIR} -P ${QVD_INCLUDE_CHECK} -- ${CMAKE_CXX_COMPILER_LAUNCHER})
  endforeach()
  if(problems)
    # Indented, so that each stays one line.
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "The layers (cmake/Layers.cmake) refuse:\n  ${text}")
  endif()
  # Written only when they change, so that a new configure alone compiles nothing again.
  foreach(name IN ITEMS folders links)
    set(file ${CMAKE_BINARY_DIR}/layers/${name}.cmake)
    set(before)
    if(EXISTS ${file})
      file(READ ${file} before)
    endif()
    if(NOT before STREQUAL "${${name}}")
      file(WRITE ${file} "${${name}}")
    endif()
  endforeach()
endfunction()
