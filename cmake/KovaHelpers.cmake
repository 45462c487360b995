# Build helpers shared by every library of the launcher.
include(GoogleTest)

if(KOVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
endif()

if(WIN32)
  # Unicode Win32 API, no min/max macros, Windows 10 as the floor.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  # Only Windows' own DLLs may be imported: the runtime is linked in.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Third-party libraries. On Linux they come from Debian's -dev packages; the Windows build takes
# them from the mingw prefix built by scripts/windeps (KOVA_WINDEPS_PREFIX).
macro(kova_find_dependencies)
  find_package(Threads REQUIRED)
  if(WIN32)
    set(KOVA_WINDEPS_PREFIX "$ENV{HOME}/.cache/kova-windeps/prefix" CACHE PATH
        "Prefix of the mingw builds of the third-party libraries")
    set(KOVA_HAVE_WINDEPS OFF)
    if(EXISTS "${KOVA_WINDEPS_PREFIX}/lib/libsicuuc.a")
      set(KOVA_HAVE_WINDEPS ON)
      add_library(kova_icu INTERFACE)
      target_include_directories(kova_icu SYSTEM INTERFACE "${KOVA_WINDEPS_PREFIX}/include")
      target_compile_definitions(kova_icu INTERFACE U_STATIC_IMPLEMENTATION)
      target_link_libraries(kova_icu INTERFACE "${KOVA_WINDEPS_PREFIX}/lib/libsicuuc.a"
                            "${KOVA_WINDEPS_PREFIX}/lib/libsicudt.a")
    endif()
    # GoogleTest is built from Debian's sources with the cross compiler.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  else()
    find_package(ICU REQUIRED COMPONENTS uc i18n)
    add_library(kova_icu INTERFACE)
    target_link_libraries(kova_icu INTERFACE ICU::uc ICU::i18n)
    find_package(OpenSSL 3 REQUIRED)
    find_package(CURL REQUIRED)
    find_package(ZLIB REQUIRED)
    find_package(nlohmann_json 3 REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
    pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
    find_package(GTest REQUIRED)
  endif()
endmacro()

# kova_library(NAME [DEPS target...] [TEST_DEPS target...])
# Builds kova_NAME from the .cpp files of the current folder: *_posix.cpp only on POSIX,
# *_win.cpp only on Windows, *_test.cpp into the test executable kova_NAME_tests.
function(kova_library name)
  cmake_parse_arguments(K "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(WIN32)
    list(FILTER all EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER all EXCLUDE REGEX "_win(_test)?\\.cpp$")
  endif()
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  set(srcs ${all})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  add_library(kova_${name} STATIC ${srcs})
  target_include_directories(kova_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(kova_${name} PUBLIC ${K_DEPS})
  if(tests)
    kova_test_executable(kova_${name}_tests ${tests})
    target_link_libraries(kova_${name}_tests PRIVATE kova_${name} ${K_TEST_DEPS})
  endif()
endfunction()

# kova_test_executable(TARGET sources...): a GoogleTest executable registered with CTest.
# Linux: one CTest test per test case. Windows: the whole executable runs as one CTest test
# through the cross-compiling emulator (Wine), and scripts/test sums up its cases.
function(kova_test_executable target)
  add_executable(${target} ${ARGN})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest_main Threads::Threads)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "KOVA_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
