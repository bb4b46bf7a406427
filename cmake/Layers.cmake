# The layers of the system, and a check of every target's includes against them.
#
# qvd_layer(<target> [ABOVE <target>...]) places a target in the layers, directly above
# the targets named; what lies below those lies below it as well. qvd_check_includes(),
# called once every target is made, gives each target of the project a check that runs
# when the target is built and fails the build when a file that the compiler read for it
# is of ours but not its own nor of a library it may use. A target may use a library that
# it links (directly, or through the libraries it links) and, when it has a place in the
# layers, only one that the layers put below it. Targets without a place (tests,
# benchmarks, fuzz harnesses, the sandboxes) may use every library they link.
#
# A file is its target's when the target lists it among its sources. A file that no
# target lists (the helpers of tests and benchmarks, generated headers) is the file of
# each target that has a source in its folder or names a folder above it among its own
# include folders. A library's private headers (qvd_library's PRIVATE_HEADERS) are its
# own sources' alone: no other target may read them, whatever it links. Files outside
# the source and build folders are free.
#
# Each target's manifest also names the libraries it links, ours (qvd_linked) and the
# third-party ones (qvd_linked_third_party, with what those link in turn), which the
# tests read to show what the model and the installer's libraries link.
#
# What the compiler read comes from the dependency files it writes beside each object;
# where there are none (a generator that deletes them), and for the listed headers that
# none of the target's own sources reads, the check asks the compiler for them with the
# target's include folders and definitions. The check's files live in
# build/include-check/.

set(QVD_INCLUDE_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckIncludes.cmake)

function(qvd_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "ABOVE")
  foreach(name IN ITEMS ${target} ${ARG_ABOVE})
    if(NOT TARGET ${name})
      message(FATAL_ERROR "qvd_layer: no target ${name}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QVD_LAYERED ${target})
  set_property(GLOBAL PROPERTY QVD_ABOVE_${target} ${ARG_ABOVE})
endfunction()

# The targets made in `folder` and the folders below it.
function(qvd_targets_below folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS folders)
    qvd_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets of ours that `target` links, directly or through the libraries it links,
# for itself or for those that link it; a library linked only for its objects
# ($<LINK_ONLY:...>) counts as linked. `third_party` gets the imported targets linked
# so, with those that they link.
function(qvd_linked_targets target out third_party)
  get_target_property(direct ${target} LINK_LIBRARIES)
  get_target_property(passed ${target} INTERFACE_LINK_LIBRARIES)
  set(pending ${direct} ${passed})
  set(linked)
  set(imports)
  list(LENGTH pending left)
  while(left GREATER 0)
    list(POP_FRONT pending item)
    list(LENGTH pending left)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "[$<>]" OR NOT TARGET "${item}" OR item IN_LIST linked
       OR item IN_LIST imports)
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      list(APPEND imports ${item})
      get_target_property(more ${item} INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND pending ${more})
        list(LENGTH pending left)
      endif()
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    list(APPEND linked ${item})
    get_target_property(more ${item} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND pending ${more})
    endif()
    list(LENGTH pending left)
  endwhile()
  list(REMOVE_ITEM linked ${target})
  set(${out} ${linked} PARENT_SCOPE)
  set(${third_party} ${imports} PARENT_SCOPE)
endfunction()

# The targets that the layers put below `target`.
function(qvd_targets_under target out)
  get_property(pending GLOBAL PROPERTY QVD_ABOVE_${target})
  set(under)
  while(pending)
    list(POP_FRONT pending item)
    if(NOT item IN_LIST under)
      list(APPEND under ${item})
      get_property(more GLOBAL PROPERTY QVD_ABOVE_${item})
      list(APPEND pending ${more})
    endif()
  endwhile()
  set(${out} ${under} PARENT_SCOPE)
endfunction()

function(qvd_check_includes)
  set(folder ${CMAKE_BINARY_DIR}/include-check)
  file(REAL_PATH ${CMAKE_SOURCE_DIR} source_root)
  file(REAL_PATH ${CMAKE_BINARY_DIR} binary_root)
  get_property(layered GLOBAL PROPERTY QVD_LAYERED)
  qvd_targets_below(${CMAKE_SOURCE_DIR} candidates)

  # Which files and folders are whose.
  set(checked)
  set(files "# Written by the build: the files of the targets and their folders.\n")
  string(APPEND files "set(qvd_source_root [==[${source_root}]==])\n")
  string(APPEND files "set(qvd_binary_root [==[${binary_root}]==])\n")
  string(APPEND files "set(qvd_layered_targets ${layered})\n")
  set(keys)
  foreach(target IN LISTS candidates)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(private_headers ${target} QVD_PRIVATE_HEADERS)
    if(NOT private_headers)
      set(private_headers)
    endif()
    foreach(header IN LISTS private_headers)
      file(REAL_PATH ${header} path)
      string(MD5 key "${path}")
      string(APPEND files "set(qvd_private_${key} ${target})\n")
    endforeach()
    set(compiled)
    set(headers)
    foreach(source IN LISTS sources)
      if(source MATCHES "[$<>]")
        continue()
      endif()
      file(REAL_PATH ${source} path BASE_DIRECTORY ${source_dir})
      string(MD5 key "${path}")
      list(APPEND keys file_${key})
      set_property(GLOBAL APPEND PROPERTY QVD_OWNERS_file_${key} ${target})
      get_filename_component(dir ${path} DIRECTORY)
      string(MD5 key "${dir}")
      list(APPEND keys folder_${key})
      set_property(GLOBAL APPEND PROPERTY QVD_OWNERS_folder_${key} ${target})
      if(path MATCHES "\\.(c|cc|cpp|cxx)$")
        list(APPEND compiled ${path})
      elseif(path MATCHES "\\.(h|hh|hpp|hxx)$")
        list(APPEND headers ${path})
      endif()
    endforeach()
    if(NOT compiled)
      continue()
    endif()
    list(APPEND checked ${target})
    get_target_property(include_dirs ${target} INCLUDE_DIRECTORIES)
    foreach(dir IN LISTS include_dirs)
      if(dir AND NOT dir MATCHES "[$<>]")
        file(REAL_PATH ${dir} dir)
        string(APPEND files "list(APPEND qvd_include_folders [==[${dir}|${target}]==])\n")
      endif()
    endforeach()
    # What Qt's generators write for the target (moc files) is the target's own.
    get_target_property(automoc ${target} AUTOMOC)
    get_target_property(autorcc ${target} AUTORCC)
    get_target_property(autouic ${target} AUTOUIC)
    if(automoc OR autorcc OR autouic)
      get_target_property(autogen ${target} AUTOGEN_BUILD_DIR)
      if(NOT autogen)
        get_target_property(binary_dir ${target} BINARY_DIR)
        set(autogen ${binary_dir}/${target}_autogen)
      endif()
      file(REAL_PATH ${autogen} autogen)
      string(APPEND files "list(APPEND qvd_include_folders [==[${autogen}|${target}]==])\n")
    endif()
    set(QVD_COMPILED_${target} ${compiled})
    set(QVD_HEADERS_${target} ${headers})
  endforeach()
  list(REMOVE_DUPLICATES keys)
  foreach(key IN LISTS keys)
    get_property(owners GLOBAL PROPERTY QVD_OWNERS_${key})
    string(APPEND files "set(qvd_${key} ${owners})\n")
  endforeach()
  # Written only when it changes, so that a new configuration alone checks nothing again.
  set(before)
  if(EXISTS ${folder}/files.cmake)
    file(READ ${folder}/files.cmake before)
  endif()
  if(NOT before STREQUAL files)
    file(WRITE ${folder}/files.cmake "${files}")
  endif()

  foreach(target IN LISTS checked)
    qvd_linked_targets(${target} linked third_party)
    set(visible ${target})
    if(target IN_LIST layered)
      qvd_targets_under(${target} under)
      foreach(library IN LISTS linked)
        if(library IN_LIST under)
          list(APPEND visible ${library})
        endif()
      endforeach()
      set(layer TRUE)
    else()
      list(APPEND visible ${linked})
      set(layer FALSE)
    endif()
    set(standard "$<TARGET_PROPERTY:${target},CXX_STANDARD>")
    set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    set(manifest ${folder}/${target}.cmake)
    file(GENERATE OUTPUT ${manifest} CONTENT
"# Written by the build: what the include check of ${target} needs.
set(qvd_target ${target})
set(qvd_visible ${visible})
set(qvd_linked ${linked})
set(qvd_linked_third_party ${third_party})
set(qvd_layered ${layer})
set(qvd_objects [==[$<TARGET_OBJECTS:${target}>]==])
set(qvd_compiled [==[${QVD_COMPILED_${target}}]==])
set(qvd_headers [==[${QVD_HEADERS_${target}}]==])
set(qvd_compiler [==[${CMAKE_CXX_COMPILER}]==])
set(qvd_flags [==[$<$<BOOL:${standard}>:-std=c++${standard};>-fPIC$<$<BOOL:${includes}>:;-I$<JOIN:${includes},;-I>>$<$<BOOL:${definitions}>:;-D$<JOIN:${definitions},;-D>>]==])
include([==[${folder}/files.cmake]==])
")
    # Again whenever the target or one of its listed headers changes (a header that none
    # of its sources reads changes nothing of the target). In the target's build folder,
    # where make compiles its sources, so that a path the compiler wrote relative to it
    # is read as the compiler meant it.
    set(stamp ${folder}/${target}.checked)
    get_target_property(binary_dir ${target} BINARY_DIR)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -P ${QVD_INCLUDE_CHECK_SCRIPT}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${target} ${QVD_HEADERS_${target}} ${manifest} ${folder}/files.cmake
              ${QVD_INCLUDE_CHECK_SCRIPT}
      WORKING_DIRECTORY ${binary_dir}
      COMMENT "Checking the includes of ${target} against the layers"
      VERBATIM)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(excluded)
      add_custom_target(${target}_includes DEPENDS ${stamp})
    else()
      add_custom_target(${target}_includes ALL DEPENDS ${stamp})
    endif()
  endforeach()
endfunction()
