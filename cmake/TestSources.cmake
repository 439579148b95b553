# Every source under tests/ is built by some target under some build option: a
# test file that no target builds is a test that never runs, and nothing else
# would say so. The targets of this configuration are read as they are; a
# folder whose targets a build option leaves out (the Windows build's) names
# their sources with corvanta_test_sources_built_elsewhere(). A header counts
# as built when a built file includes it. The glob is checked again at every
# build, so a new file that is in no target fails the next build.

function(corvanta_test_sources_built_elsewhere)
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE path)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "${path} is named as built by another build, and does not exist")
    endif()
    set_property(GLOBAL APPEND PROPERTY CORVANTA_TEST_SOURCES_BUILT_ELSEWHERE "${path}")
  endforeach()
endfunction()

# The sources of every target defined in DIR and in the folders below it.
function(corvanta_target_sources_below dir out)
  set(found)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(target_dir ${target} SOURCE_DIR)
    foreach(property SOURCES INTERFACE_SOURCES)
      get_target_property(sources ${target} ${property})
      if(NOT sources)
        continue()
      endif()
      foreach(source IN LISTS sources)
        # Generated object lists and the like name no file of the tree.
        if(source MATCHES "\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${target_dir}" NORMALIZE OUTPUT_VARIABLE path)
        list(APPEND found "${path}")
      endforeach()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    corvanta_target_sources_below("${subdir}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(corvanta_check_test_sources)
  file(GLOB_RECURSE candidates LIST_DIRECTORIES false CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/tests/*.cpp" "${PROJECT_SOURCE_DIR}/tests/*.c" "${PROJECT_SOURCE_DIR}/tests/*.h")

  corvanta_target_sources_below("${PROJECT_SOURCE_DIR}" built)
  get_property(elsewhere GLOBAL PROPERTY CORVANTA_TEST_SOURCES_BUILT_ELSEWHERE)
  list(APPEND built ${elsewhere})
  list(REMOVE_DUPLICATES built)

  # What the built files include, and what that includes; the tree's
  # includes are written from its root, or else from the including file.
  set(queue ${built})
  while(queue)
    list(POP_FRONT queue file)
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      continue()
    endif()
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    cmake_path(GET file PARENT_PATH file_dir)
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      foreach(base "${PROJECT_SOURCE_DIR}" "${file_dir}")
        cmake_path(ABSOLUTE_PATH name BASE_DIRECTORY "${base}" NORMALIZE OUTPUT_VARIABLE included)
        if(EXISTS "${included}")
          if(NOT included IN_LIST built)
            list(APPEND built "${included}")
            list(APPEND queue "${included}")
          endif()
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()

  set(orphans)
  foreach(candidate IN LISTS candidates)
    if(NOT candidate IN_LIST built)
      file(RELATIVE_PATH name "${PROJECT_SOURCE_DIR}" "${candidate}")
      list(APPEND orphans "  ${name}\n")
    endif()
  endforeach()
  if(orphans)
    string(JOIN "" orphans ${orphans})
    message(FATAL_ERROR
            "No target builds these test sources, so their tests never run:\n${orphans}"
            "Add each to a target in tests/, or, where a build option leaves its target out, "
            "name it with corvanta_test_sources_built_elsewhere() in that folder.")
  endif()
endfunction()
