# Helpers shared by every folder.

# vexa_target_headers(<target> <PUBLIC|INTERFACE> <headers...>)
# A target's include path shows its own headers and, through its links, those of the
# targets it builds on, and nothing else: each target gets a folder of links, one per
# header, under the header's root-relative path (build/include/<target>/ports/core/x.h),
# so the code's root-relative includes stay as they are and an include of a layer the
# target does not link fails to build. Links to single headers, not to folders, because
# a folder holds the sub-folders above it (terminal/ holds terminal/ui/) and ports/core
# holds two targets.
function(vexa_target_headers target scope)
  set(dir ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${dir})
  foreach(header ${ARGN})
    get_filename_component(header ${header} ABSOLUTE)
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${header})
    get_filename_component(folder ${dir}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${header} ${dir}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${dir})
endfunction()

# vexa_library(<name> [QT] [DEPS <targets...>] [ONLY <files...>] [EXCEPT <files...>])
# One library per folder: every .cpp and .h in it, or only the listed ones, or all but
# the listed ones (where a folder holds two targets). Sub-folders are libraries of their own.
function(vexa_library name)
  cmake_parse_arguments(ARG "QT" "" "DEPS;ONLY;EXCEPT" ${ARGN})
  if(ARG_ONLY)
    list(TRANSFORM ARG_ONLY PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE files)
  else()
    file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(skip ${ARG_EXCEPT})
      list(REMOVE_ITEM files ${CMAKE_CURRENT_SOURCE_DIR}/${skip})
    endforeach()
  endif()
  set(sources ${files})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  set(headers ${files})
  list(FILTER headers INCLUDE REGEX "\\.h$")
  add_library(${name} STATIC ${sources})
  vexa_target_headers(${name} PUBLIC ${headers})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  if(ARG_QT)
    target_link_libraries(${name} PUBLIC Qt6::Widgets)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# vexa_test_dir(<prefix> DEPS <targets...>)
# Test files are grouped by their suffix into one executable per label:
#   *_test.cpp -> unit, *_interop_test.cpp -> interop,
#   *_gui_test.cpp -> gui, *_e2e_test.cpp -> e2e.
function(vexa_test_dir prefix)
  cmake_parse_arguments(ARG "" "" "DEPS;GUI_DEPS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(label unit interop gui e2e)
    set(files "")
    foreach(f ${all})
      get_filename_component(base ${f} NAME)
      if(base MATCHES "_(interop|gui|e2e)_test\\.cpp$")
        set(kind ${CMAKE_MATCH_1})
      else()
        set(kind unit)
      endif()
      if(kind STREQUAL label)
        list(APPEND files ${f})
      endif()
    endforeach()
    if(NOT files)
      continue()
    endif()
    if(label STREQUAL gui AND NOT VEXA_GUI)
      continue()
    endif()
    set(exe ${prefix}_${label}_tests)
    if(label STREQUAL gui)
      # gui tests share one QApplication, owned by their main.
      add_executable(${exe} ${files} ${CMAKE_SOURCE_DIR}/tests/gui_test_main.cpp)
      target_link_libraries(${exe} PRIVATE ${ARG_DEPS} ${ARG_GUI_DEPS} Qt6::Widgets GTest::gtest GTest::gmock)
    else()
      add_executable(${exe} ${files})
      target_link_libraries(${exe} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    endif()
    target_compile_definitions(${exe} PRIVATE VEXA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               VEXA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # Test names carry the folder ("ports.Dispatcher.Avail") so -R can pick a subsystem.
    gtest_discover_tests(${exe}
      TEST_PREFIX "${prefix}."
      PROPERTIES LABELS ${label}
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# vexa_fuzz_target(<name> <sources...> DEPS <targets...>): libFuzzer executable fuzz_<name>,
# placed in ${CMAKE_BINARY_DIR}/fuzz so scripts/test.sh finds it.
function(vexa_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(exe fuzz_${name})
  add_executable(${exe} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS})
  target_compile_options(${exe} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${exe} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# vexa_add_subdirectories(): adds every sub-folder of the current one that has a
# CMakeLists.txt (tests/, bench/, fuzz/ and tools/ grow a folder per subject).
function(vexa_add_subdirectories)
  file(GLOB subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(d ${subdirs})
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
