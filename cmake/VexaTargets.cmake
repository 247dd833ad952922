# Helpers shared by every folder.

# vexa_library(<name> [QT] [DEPS <targets...>] [SUBDIRS <folders...>])
# One library per folder: every .cpp in the folder, plus those of the listed
# sub-folders (a folder split by concern); other sub-folders are libraries of their own.
function(vexa_library name)
  cmake_parse_arguments(ARG "QT" "" "DEPS;SUBDIRS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    file(GLOB sub_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND sources ${sub_sources})
  endforeach()
  if(NOT sources)
    # A folder whose sources are not written yet: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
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
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fixture.cpp)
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
      add_executable(${exe} ${files} ${helpers} ${CMAKE_SOURCE_DIR}/tests/gui_test_main.cpp)
      target_link_libraries(${exe} PRIVATE ${ARG_DEPS} ${ARG_GUI_DEPS} Qt6::Widgets GTest::gtest GTest::gmock)
    else()
      add_executable(${exe} ${files} ${helpers})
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
