# Common build settings and the two helpers every component uses.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

find_program(HALVANE_CCACHE ccache)
if(HALVANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${HALVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${HALVANE_CCACHE})
endif()

add_compile_options(-Wall -Wextra)

# One switch for every libFuzzer binary. The older per-library switches still
# work and turn on the same build. Every library is compiled for coverage, so
# a binary is guided by the shared helpers its parser calls, not only by its
# own library; libFuzzer needs the address and undefined-behaviour checks on.
option(HALVANE_LIBFUZZER "Build every libFuzzer binary, all libraries instrumented (clang only)" OFF)
set(HALVANE_FUZZING ${HALVANE_LIBFUZZER})
foreach(part HTTP XML MP4 UPNP STUN ZDP)
  option(HALVANE_${part}_LIBFUZZER "Same as HALVANE_LIBFUZZER (the older per-library switch)" OFF)
  if(HALVANE_${part}_LIBFUZZER)
    set(HALVANE_FUZZING ON)
  endif()
endforeach()
if(HALVANE_FUZZING)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "the libFuzzer build needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
  endif()
  if(HALVANE_TSAN)
    message(FATAL_ERROR "the libFuzzer build and HALVANE_TSAN exclude each other")
  endif()
  set(HALVANE_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
  # `cmake --build <tree> --target halvane_fuzzers` builds them all.
  add_custom_target(halvane_fuzzers)
endif()

if(HALVANE_SANITIZE AND HALVANE_TSAN)
  message(FATAL_ERROR "HALVANE_SANITIZE and HALVANE_TSAN exclude each other")
endif()
if(HALVANE_SANITIZE)
  # Every finding ends the program, but a polymorphic call's type check may
  # go on when the run's options say so (UBSAN_OPTIONS halt_on_error, on in
  # the test runs and the test programs' defaults): that check reads types
  # through a pipe of its own, and a test that runs the process out of
  # descriptors must tell that shortage of the checker's from a finding.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -fsanitize-recover=vptr)
  add_link_options(-fsanitize=address,undefined)
endif()

# The sanitizer build is the test build: its reports need file and line, not
# variables and types, and full debug information made its tree several times
# larger and its links slower. HALVANE_FULL_DEBUG_INFO=ON keeps -g for a debugger.
option(HALVANE_FULL_DEBUG_INFO "Full debug information in sanitizer builds" OFF)
if((HALVANE_SANITIZE OR HALVANE_TSAN) AND NOT HALVANE_FULL_DEBUG_INFO)
  add_compile_options(-g1)
endif()
# Each test program links the whole engine; position-dependent programs need
# no load-time relocation of the sanitizers' many static records, which was
# about a third of every program.
if(HALVANE_SANITIZE)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
endif()

# lld links the many test programs several times faster than the default linker.
find_program(HALVANE_LLD ld.lld)
if(HALVANE_LLD)
  add_link_options(-fuse-ld=lld)
  if(HALVANE_SANITIZE OR HALVANE_TSAN)
    add_link_options(-Wl,--compress-debug-sections=zlib)
  endif()
endif()
if(HALVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The test build links some 250 test programs, and with static libraries each
# carried its own copy of the engine (a desktop test program 175 MB, the tree
# 17 GB, most of the build's time in links). There the project's libraries are
# shared libraries: one copy of each on disk and in every process, so that a
# singleton exists once however many libraries use it. A build without tests
# (the program a user runs, scripts/run.sh) stays static: one program file,
# nothing to find when it starts.
option(HALVANE_SHARED_LIBRARIES "Build the project's libraries as shared libraries"
  ${HALVANE_BUILD_TESTS})
if(HALVANE_SHARED_LIBRARIES)
  # Programs of the build tree find the libraries by absolute paths (so does
  # a copy of the build's install tree); the install tree carries them in
  # Contents/lib, found relative to the program itself in Contents/bin (and
  # the relauncher in Contents/Resources, and each library in Contents/lib).
  set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib")
endif()

# Link feature HALVANE_NEEDED ($<LINK_LIBRARY:HALVANE_NEEDED,lib>): the
# library is loaded even when the program itself names nothing of it (only
# another library does), which the linker's --as-needed, the default of
# Debian's compiler, would otherwise drop. Set here, before any folder, so
# that every program's folder sees it.
set(CMAKE_LINK_LIBRARY_USING_HALVANE_NEEDED
  "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_HALVANE_NEEDED_SUPPORTED TRUE)

# halvane_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A library whose own folder is its public include directory: static, or
# shared with HALVANE_SHARED_LIBRARIES. Test helpers (libraries in a tests
# folder) stay static: they link GoogleTest, which Debian ships as a static
# archive only, and a shared helper would give its program a second copy of
# GoogleTest's singletons. Only test programs link them, each once.
function(halvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(type STATIC)
  if(HALVANE_SHARED_LIBRARIES AND NOT folder MATCHES "(^|/)tests(/|$)")
    set(type SHARED)
  endif()
  add_library(${name} ${type} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY HALVANE_LIBRARIES ${name})
endfunction()

# halvane_install_libraries(<program> <destination>)
# The shared libraries of halvane_library() that <program> loads, directly or
# through another (none in a static build), into the install tree's
# <destination>.
function(halvane_install_libraries program destination)
  set(pending ${program})
  set(seen "")
  while(pending)
    list(POP_FRONT pending target)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${target} ${property})
      foreach(link IN LISTS links)
        # A link kept for programs only (Core's entry points): the library a
        # condition ends with, also inside a link feature ("...,lib>>").
        if(link MATCHES "^\\$<.*[:,]([A-Za-z0-9_:]+)>+$")
          set(link ${CMAKE_MATCH_1})
        endif()
        if(TARGET ${link} AND NOT link IN_LIST seen)
          list(APPEND seen ${link})
          list(APPEND pending ${link})
        endif()
      endforeach()
    endforeach()
  endwhile()
  get_property(libraries GLOBAL PROPERTY HALVANE_LIBRARIES)
  foreach(library IN LISTS seen)
    if(library IN_LIST libraries)
      get_target_property(type ${library} TYPE)
      if(type STREQUAL "SHARED_LIBRARY")
        install(TARGETS ${library} LIBRARY DESTINATION ${destination})
      endif()
    endif()
  endforeach()
endfunction()

# halvane_write_library_graph(<file>)
# One line per library of halvane_library(): its name, its folder and every
# library it links, for the check that the folders depend one way only.
function(halvane_write_library_graph file)
  get_property(libraries GLOBAL PROPERTY HALVANE_LIBRARIES)
  set(text "")
  foreach(library IN LISTS libraries)
    get_target_property(folder ${library} SOURCE_DIR)
    get_target_property(links ${library} LINK_LIBRARIES)
    if(NOT links)
      set(links "")
    endif()
    list(JOIN links " " links)
    string(APPEND text "${library} ${folder} ${links}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# halvane_add_tests()
# Adds the calling folder's tests/ sub-folder, unless the tests are not built
# (HALVANE_BUILD_TESTS=OFF: building and running the program needs no test tools).
function(halvane_add_tests)
  if(HALVANE_BUILD_TESTS)
    add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/tests)
  endif()
endfunction()

# halvane_start_first(<test>...)
# The named tests take minutes each. A fresh build tree has no timings of its
# own, so CTest would start them in the order they were added, which puts
# these last: the run's end then waits for them on cores left idle. A high
# COST starts them first; a tree's own timings take over after its first run.
function(halvane_start_first)
  set_tests_properties(${ARGN} PROPERTIES COST 1000)
endfunction()

# halvane_tests(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s]
#               [ROOT_TESTS <gtest filter>] [EACH_CASE])
# One GoogleTest executable. Its cases are registered with CTest one test per
# test suite (cmake/HalvaneSuiteTests.cmake says why), except the child
# helpers (suites named *Child), which a test of the same program runs in a
# child process of its own and which check nothing alone. EACH_CASE
# registers every case as a CTest test of its own instead, for a program
# whose cases cannot share a process. The cases that ROOT_TESTS matches (for
# example "Suite.*:Other.Case") need root or network namespaces: they are
# registered apart and also carry the label "root", so that `ctest -LE root`
# runs the rest as a normal user (they skip there, saying why). TIMEOUT is
# the time one case may take.
function(halvane_tests name)
  cmake_parse_arguments(ARG "EACH_CASE" "TIMEOUT;ROOT_TESTS" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # ThreadSanitizer makes a program five to fifteen times slower; its limits
  # grow with it, so that a test that waits for its condition is not cut off
  # (the tests' own waits grow by the same factor: tests/support/TestSlowdown.h).
  if(HALVANE_TSAN)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 5")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} HalvaneTestSupport GTest::gmock GTest::gtest)
  set(children "*Child.*")
  # OpenMP tools the tests start (ImageMagick, sox, ffmpeg) get one thread:
  # their spinning threads cost minutes of CPU on a busy machine
  # (scripts/run-tests.sh says more).
  set(environment "HALVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};OMP_THREAD_LIMIT=1")
  # Listing a program's tests starts it (its libraries loaded and relocated
  # under the sanitizers): seconds on an idle machine, far more on a loaded
  # one, where a short limit failed the build.
  set(discovery_timeout 600)
  if(NOT ARG_EACH_CASE)
    set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND}
        -D "EXECUTABLE=$<TARGET_FILE:${name}>"
        -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
        -D "CTEST_FILE=${ctest_file}"
        -D "EXCLUDE=${children}"
        -D "ROOT_FILTER=${ARG_ROOT_TESTS}"
        -D "LABELS=${ARG_LABELS}"
        -D "TIMEOUT=${ARG_TIMEOUT}"
        -D "ENVIRONMENT=${environment}"
        -D "DISCOVERY_TIMEOUT=${discovery_timeout}"
        -P ${PROJECT_SOURCE_DIR}/cmake/HalvaneSuiteTests.cmake
      BYPRODUCTS ${ctest_file}
      VERBATIM)
    # Before the first build the file is missing: a test of that name says so.
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
    file(WRITE ${include_file}
      "if(EXISTS [==[${ctest_file}]==])\n"
      "  include([==[${ctest_file}]==])\n"
      "else()\n"
      "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
    return()
  endif()
  # One variable only: this CMake's test discovery splits a list-valued
  # property into loose words, which swallowed every property after it.
  set(props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}")
  set(plain ${props})
  if(ARG_LABELS)
    list(APPEND plain LABELS "${ARG_LABELS}")
  endif()
  set(discovery DISCOVERY_TIMEOUT ${discovery_timeout})
  if(NOT ARG_ROOT_TESTS)
    gtest_discover_tests(${name} ${discovery} TEST_FILTER "-${children}"
      PROPERTIES ${plain})
    return()
  endif()
  gtest_discover_tests(${name} ${discovery} TEST_FILTER "-${ARG_ROOT_TESTS}:${children}"
    PROPERTIES ${plain})
  gtest_discover_tests(${name} ${discovery} TEST_FILTER "${ARG_ROOT_TESTS}-${children}"
    PROPERTIES ${props} LABELS "${ARG_LABELS};root")
endfunction()

# halvane_glob_tests(<prefix> DEPS ... [TIMEOUT s])
# Every *Test.cpp in the calling folder becomes its own test executable
# <prefix>_<file name>, so that several people can add tests to one folder.
function(halvane_glob_tests prefix)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    if(ARG_TIMEOUT)
      halvane_tests(${prefix}_${stem} SOURCES ${src} DEPS ${ARG_DEPS} TIMEOUT ${ARG_TIMEOUT})
    else()
      halvane_tests(${prefix}_${stem} SOURCES ${src} DEPS ${ARG_DEPS})
    endif()
  endforeach()
endfunction()

# halvane_libfuzzer(<binary> LIBRARY <lib> SOURCES ... [INCLUDES ...])
# A libFuzzer binary over a fuzz entry point, linked with the library it
# exercises (every library is instrumented in the libFuzzer build). Only in
# that build (HALVANE_FUZZING); elsewhere it adds nothing.
function(halvane_libfuzzer name)
  cmake_parse_arguments(ARG "" "LIBRARY" "SOURCES;INCLUDES" ${ARGN})
  if(NOT HALVANE_FUZZING)
    return()
  endif()
  # A broken internal expectation stops the run like a crash.
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/FuzzAssertionAbort.cpp)
  # FuzzInvariant.h: the one report of an entry point's own broken check.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(ARG_INCLUDES)
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  endif()
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARY} -fsanitize=fuzzer)
  add_dependencies(halvane_fuzzers ${name})
endfunction()

# The web API's public folders (style sheets, images, scripts), copied into
# `destination`: the resource folder of a program run from the build tree
# (its own folder), so that its pages, their images and the media-server
# device's icons are there as they are in the install tree. The copies follow
# every change of the sources.
function(halvane_web_resources destination)
  foreach(folder Styles Images Scripts)
    file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/desktop/resources/${folder}/*)
    foreach(file IN LISTS files)
      get_filename_component(name ${file} NAME)
      configure_file(${file} ${destination}/${folder}/${name} COPYONLY)
    endforeach()
  endforeach()
endfunction()
