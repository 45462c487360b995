# Build helpers shared by every library of the launcher.
include(GoogleTest)

if(KOVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KOVA_FUZZ)
  # Coverage for every library; the fuzz targets add the fuzzer's own main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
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
  # A frame found overwritten when its function returns ends the process at once (with a line in
  # the launcher's log: base/stack_guard_win.cpp) instead of running on through damaged memory.
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong)
endif()

# The shipped files (the launcher and its window module) keep no debug information: it goes to a
# file beside each one, "<file>.debug", which the shipped file names by a debug link, so that a
# crash address can still be read back to its function and line.
option(KOVA_SPLIT_DEBUG "Write the product's debug information to separate .debug files" OFF)

# kova_ship(TARGET): TARGET is a shipped file; with KOVA_SPLIT_DEBUG it is stripped after linking.
function(kova_ship target)
  if(NOT KOVA_SPLIT_DEBUG)
    return()
  endif()
  set(file "$<TARGET_FILE:${target}>")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "${file}" "${file}.debug"
    COMMAND "${CMAKE_OBJCOPY}" --strip-all "--add-gnu-debuglink=${file}.debug" "${file}"
    COMMENT "Moving the debug information of ${target} to its .debug file" VERBATIM)
endfunction()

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
    kova_import_windeps()
    # Qt for the UI module is in the same prefix (static, built by scripts/windeps); its build
    # tools (moc, rcc, uic) are the host's, named by QT_HOST_PATH in the win64 preset.
    if(NOT Qt6_DIR AND EXISTS "${KOVA_WINDEPS_PREFIX}/lib/cmake/Qt6/Qt6Config.cmake")
      set(Qt6_DIR "${KOVA_WINDEPS_PREFIX}/lib/cmake/Qt6" CACHE PATH "Qt 6 for Windows" FORCE)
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

# The mingw prefix's static libraries under the target names that Linux's find modules give, so
# that every library's CMakeLists.txt reads the same on both platforms.
function(kova_import_static target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${KOVA_WINDEPS_PREFIX}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${KOVA_WINDEPS_PREFIX}/include")
  target_link_libraries(${target} INTERFACE ${ARGN})
endfunction()

macro(kova_import_windeps)
  if(KOVA_HAVE_WINDEPS)
    # OpenSSL must never load openssl.cnf by itself on Windows, where its compiled-in folder
    # might be one that any user can create.
    file(STRINGS "${KOVA_WINDEPS_PREFIX}/include/openssl/configuration.h" kova_no_autoload
         REGEX "define OPENSSL_NO_AUTOLOAD_CONFIG")
    if(NOT kova_no_autoload)
      message(FATAL_ERROR "The mingw OpenSSL in ${KOVA_WINDEPS_PREFIX} loads its configuration "
                          "file by itself: rebuild the prefix with scripts/windeps.sh")
    endif()
    kova_import_static(ZLIB::ZLIB libz.a)
    kova_import_static(PkgConfig::ZSTD libzstd.a)
    kova_import_static(OpenSSL::Crypto libcrypto.a ws2_32 crypt32 bcrypt user32 advapi32)
    kova_import_static(OpenSSL::SSL libssl.a OpenSSL::Crypto)
    kova_import_static(PkgConfig::LIBZIP libzip.a ZLIB::ZLIB bcrypt advapi32)
    kova_import_static(CURL::libcurl libcurl.a ZLIB::ZLIB ws2_32 crypt32 bcrypt secur32 advapi32
                       wldap32 winmm normaliz iphlpapi)
    set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
    # Only the nlohmann headers: /usr/include itself would shadow the mingw headers.
    file(COPY /usr/include/nlohmann DESTINATION "${CMAKE_BINARY_DIR}/nlohmann-include")
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_BINARY_DIR}/nlohmann-include")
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
  # Secret tests scan freed memory with replaced operators new and delete: an executable of
  # their own, so that the other tests keep the sanitizer's own allocator checks.
  set(secret_tests ${tests})
  list(FILTER secret_tests INCLUDE REGEX "_secret_test\\.cpp$")
  list(FILTER tests EXCLUDE REGEX "_secret_test\\.cpp$")
  set(srcs ${all})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  add_library(kova_${name} STATIC ${srcs})
  if(KOVA_FUZZ)
    # clang 14 cannot instrument some coroutine bodies for coverage or with the function-type
    # check ("Cannot represent a difference across sections"); the fuzz targets never reach the
    # view model's coroutines, so those files are built without either.
    foreach(src ${srcs})
      file(STRINGS "${src}" coroutine_lines REGEX "co_await|co_return|co_yield|Task<|RunOnPool")
      if(coroutine_lines)
        set_property(SOURCE "${src}" APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link,function)
      endif()
    endforeach()
  endif()
  set_property(GLOBAL APPEND PROPERTY KOVA_LIBRARIES kova_${name})
  target_include_directories(kova_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(kova_${name} PUBLIC ${K_DEPS})
  if(tests AND KOVA_TESTS)
    kova_test_executable(kova_${name}_tests ${tests})
    target_link_libraries(kova_${name}_tests PRIVATE kova_${name} ${K_TEST_DEPS})
  endif()
  if(secret_tests AND KOVA_TESTS)
    kova_test_executable(kova_${name}_secret_tests ${secret_tests})
    target_link_libraries(kova_${name}_secret_tests PRIVATE kova_${name} ${K_TEST_DEPS}
                          kova_freed_memory_scan)
  endif()
endfunction()

# kova_link_all(TARGET): links every product library (for the testkit, benchmarks and fuzzers).
function(kova_link_all target)
  get_property(libs GLOBAL PROPERTY KOVA_LIBRARIES)
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()

# Cheaper compiles of the tests and the window module, with the same code built: their heavy
# third-party headers are precompiled, and each test executable compiles its sources in batches.
option(KOVA_PCH "Precompile the heavy third-party headers of the tests and the window module" ON)
option(KOVA_UNITY_TESTS "Compile each test executable's sources in batches (unity build)" ON)
# The test executables whose sources compile together, on Linux and Windows. In the others,
# sources define helpers of the same name in their anonymous namespaces or open a namespace that
# changes what a name means in the sources after them: a shared unit would clash or, worse,
# quietly pick another function. Before adding one, make sure its sources (but those that stay
# out of the shared units, below) share no such name: a helper takes a name that says what it is
# for in its source, and one that several sources copy lives once in the testkit. Where the
# testkit opens a namespace testing of its own (kova::game::testing), testing::X names
# GoogleTest's X only until a source before it in the unit has opened that one: write ::testing::X.
set(KOVA_UNITY_TEST_TARGETS kova_acl_tests kova_base_tests kova_core_tests kova_crypto_tests
    kova_game_tests kova_game_wire_tests kova_gate_tests kova_testkit_tests kova_texts_tests
    kova_tpm_tests kova_updater_client_tests kova_updater_documents_tests kova_updater_hosts_tests
    kova_updater_selfupdate_tests kova_updater_state_tests)

# kova_test_code(TARGET): TARGET is test code (a test executable, the testkit or one of its
# tools). In the Windows build, whose configuration optimises, it compiles with -O1: the
# libraries it tests keep the build's own level, and the tests' template-heavy sources compile
# about a third faster.
# Elsewhere a test executable links at a fixed address (not position-independent): CTest starts
# each one once per test case, and as a PIE the sanitizer build's executables carry millions of
# relative relocations (instrumented globals, type descriptors) that the loader applies, page by
# page, at every start: a second of CPU for the largest, before its first test.
function(kova_test_code target)
  if(WIN32)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  else()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -no-pie)
    endif()
  endif()
endfunction()

# kova_test_pch(TARGET): TARGET uses the one precompiled header of GoogleTest and the standard
# headers that the tests include most, built once for all test executables. <windows.h> stays
# out: the tests keep its macros away from the names they use.
function(kova_test_pch target)
  if(NOT KOVA_PCH)
    return()
  endif()
  if(NOT TARGET kova_test_pch)
    file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/kova_test_pch/empty.cpp" CONTENT "")
    add_library(kova_test_pch OBJECT "${CMAKE_BINARY_DIR}/kova_test_pch/empty.cpp")
    kova_test_code(kova_test_pch)
    target_link_libraries(kova_test_pch PRIVATE GTest::gmock)
    target_precompile_headers(kova_test_pch PRIVATE
      <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono> <filesystem> <fstream>
      <functional> <future> <map> <memory> <mutex> <optional> <set> <sstream> <string>
      <string_view> <thread> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM kova_test_pch)
endfunction()

# kova_test_executable(TARGET sources...): a GoogleTest executable registered with CTest.
# Linux: one CTest test per test case. Windows: the whole executable runs as one CTest test
# through the cross-compiling emulator (Wine), and scripts/test sums up its cases.
function(kova_test_executable target)
  add_executable(${target} ${ARGN})
  kova_test_code(${target})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest_main Threads::Threads)
  kova_test_pch(${target})
  if(KOVA_UNITY_TESTS AND target IN_LIST KOVA_UNITY_TEST_TARGETS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # The Windows-only sources include <windows.h>, whose macros would replace names in the
    # sources after them (DELETE in the texts' keys, for one): each is compiled on its own, and so
    # is, in the Windows build, every other source that includes it, itself or through the files
    # test support.
    foreach(src ${ARGN})
      if(src MATCHES "_win(_test)?\\.cpp$")
        set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      elseif(WIN32)
        file(STRINGS "${src}" windows_h
             REGEX "#include [<\"](windows\\.h|testkit/platform/files_test_support\\.h)[>\"]")
        if(windows_h)
          set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endif()
    endforeach()
    # An anonymous-namespace type in a header-defined template is no warning in a source of
    # its own, only once several sources share one unit.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "KOVA_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# kova_delay_load(TARGET dll...): the executable loads these system DLLs when first used rather
# than at start, so they are found only after the launcher has restricted the DLL search to the
# system folder (a DLL planted beside the executable is never loaded). Delay-import libraries
# named like the import libraries are made from them and searched first when TARGET links; each
# list of DLLs has a folder of its own, so that a target delay-loads only the DLLs it names.
function(kova_delay_load target)
  string(MD5 key "${ARGN}")
  string(SUBSTRING "${key}" 0 12 key)
  set(dir "${CMAKE_BINARY_DIR}/delay-import/${key}")
  file(MAKE_DIRECTORY "${dir}")
  foreach(dll ${ARGN})
    set(out "${dir}/lib${dll}.a")
    if(NOT EXISTS "${out}")
      find_library(kova_implib_${dll} NAMES "lib${dll}.a" REQUIRED NO_CACHE)
      set(implib "${kova_implib_${dll}}")
      execute_process(COMMAND "${CMAKE_NM}" -A -g "${implib}"
                      OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
      # Functions only: each has an import slot and a thunk; data cannot be delay-loaded.
      string(REGEX MATCHALL " I __imp_[A-Za-z0-9_@?$]+\n" slots "${listing}")
      set(def "LIBRARY ${dll}.dll\nEXPORTS\n")
      foreach(slot ${slots})
        string(REGEX REPLACE " I __imp_([^\n]+)\n" "\\1" name "${slot}")
        string(FIND "${listing}" " T ${name}\n" thunk)
        if(NOT thunk EQUAL -1)
          string(APPEND def "${name}\n")
        endif()
      endforeach()
      file(WRITE "${dir}/${dll}.def" "${def}")
      execute_process(COMMAND "${CMAKE_DLLTOOL}" --dllname "${dll}.dll" --def "${dir}/${dll}.def"
                              --output-delaylib "${out}" COMMAND_ERROR_IS_FATAL ANY)
      # An import library may also carry members of plain code or data (ws2_32's address helpers,
      # shell32's interface ids): members that define symbols but no import slot. They come along
      # into the delay-import library, which then stands in for the whole import library.
      string(REPLACE "${implib}:" "" listing "${listing}")
      string(REGEX MATCHALL "[^\n]+" lines "${listing}")
      set(importing "")
      set(defining "")
      foreach(line ${lines})
        if(line MATCHES "^([^:]+):.* I __imp_")
          list(APPEND importing "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^([^:]+):[0-9a-f]* [TDRB] ")
          list(APPEND defining "${CMAKE_MATCH_1}")
        endif()
      endforeach()
      list(REMOVE_DUPLICATES defining)
      if(importing)
        list(REMOVE_ITEM defining ${importing})
      endif()
      if(defining)
        set(members "${dir}/${dll}-members")
        file(MAKE_DIRECTORY "${members}")
        execute_process(COMMAND "${CMAKE_AR}" x "${implib}" ${defining}
                        WORKING_DIRECTORY "${members}" COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND "${CMAKE_AR}" rs "${out}" ${defining}
                        WORKING_DIRECTORY "${members}" COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endif()
  endforeach()
  target_link_options(${target} PRIVATE "-L${dir}")
endfunction()

# kova_carry_module(TARGET NAME MODULE): the executable TARGET carries the built module target
# MODULE under NAME, compressed with zstd, with the module's SHA-256 and size: NativeLibraries
# unpacks and writes it out when its file is missing, and loads it at start. On Windows the packed
# bytes are an RCDATA resource "kova.native.NAME.dll"; elsewhere they are linked in. Either way a
# generated source registers NAME with its case kept. cmake/KovaCarry.cmake writes both whenever
# the module is rebuilt, so the executable follows it.
find_program(KOVA_ZSTD zstd REQUIRED)
function(kova_carry_module target name module)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/carried/${target}")
  string(MAKE_C_IDENTIFIER "${name}" id)
  # The shipped builds pack hard; the others fast.
  if(KOVA_SPLIT_DEBUG)
    set(level 19)
  else()
    set(level 3)
  endif()
  if(WIN32)
    set(outputs "${dir}/${name}.rc" "${dir}/${name}.cpp")
    set(windows ON)
  else()
    set(outputs "${dir}/${name}.cpp")
    set(windows OFF)
  endif()
  add_custom_command(OUTPUT ${outputs} BYPRODUCTS "${dir}/${name}.zst"
                     COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
                     COMMAND ${CMAKE_COMMAND} "-DMODULE=$<TARGET_FILE:${module}>" "-DNAME=${name}"
                             "-DID=${id}" "-DOUT=${dir}" "-DLEVEL=${level}" "-DZSTD=${KOVA_ZSTD}"
                             "-DWINDOWS=${windows}" -P "${PROJECT_SOURCE_DIR}/cmake/KovaCarry.cmake"
                     DEPENDS ${module} "${PROJECT_SOURCE_DIR}/cmake/KovaCarry.cmake"
                     COMMENT "Carrying ${name} in ${target}" VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
endfunction()

# kova_carry_brand_icon(TARGET): on Windows the executable carries the brand icon
# (src/ui/assets/telvora.ico, drawn by scripts/brand-icon) through src/app/brand_icon.rc: as its
# own icon and as the resource "kova.brand.telvora.ico". Elsewhere the game library links the
# bytes in itself.
function(kova_carry_brand_icon target)
  if(NOT WIN32)
    return()
  endif()
  set(rc "${PROJECT_SOURCE_DIR}/src/app/brand_icon.rc")
  target_sources(${target} PRIVATE "${rc}")
  set_source_files_properties("${rc}" TARGET_DIRECTORY ${target} PROPERTIES
                              INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}/src/ui/assets"
                              OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/src/ui/assets/telvora.ico")
endfunction()

# kova_channel_unit(TARGET [CHANNEL v] [WEBSITE v] [COMMUNITY_LINK v] [HEAD_HOST v] [CONTENT_HOST v]
#                   [GATE_URL v] [CA_FILE f] [RELEASE_KEY_FILE f] [STATUS_KEY_FILE f] [VERSION v]
#                   [LAUNCHER_VERSION v]): the static library TARGET holds the one unit with a
# channel's settings and the launcher's version (src/core/channel_config.cpp.in); what is not
# given is the build's own (the KOVA_* cache variables). Every executable and module links the
# build's own unit, kova_channel, unless its property KOVA_CHANNEL_UNIT names another: the
# libraries name the unit of whatever links them (kova_channel_link below), so a launcher of
# another channel or version shares every other object of the build.
function(kova_channel_unit target)
  set(keys CHANNEL WEBSITE COMMUNITY_LINK HEAD_HOST CONTENT_HOST GATE_URL CA_FILE RELEASE_KEY_FILE
           STATUS_KEY_FILE VERSION LAUNCHER_VERSION)
  cmake_parse_arguments(K "" "${keys}" "" ${ARGN})
  set(defaults "${KOVA_CHANNEL}" "${KOVA_CHANNEL_WEBSITE}" "${KOVA_CHANNEL_COMMUNITY_LINK}"
      "${KOVA_CHANNEL_HEAD_HOST}" "${KOVA_CHANNEL_CONTENT_HOST}" "${KOVA_GATE_URL}"
      "${KOVA_CHANNEL_CA_FILE}" "${KOVA_RELEASE_KEY_FILE}" "${KOVA_STATUS_KEY_FILE}"
      "${KOVA_VERSION}" "${KOVA_LAUNCHER_VERSION}")
  set(args)
  set(depends "${PROJECT_SOURCE_DIR}/src/core/channel_config.cpp.in"
      "${PROJECT_SOURCE_DIR}/cmake/KovaChannel.cmake")
  foreach(key default IN ZIP_LISTS keys defaults)
    if(NOT DEFINED K_${key})
      set(K_${key} "${default}")
    endif()
    list(APPEND args "-D${key}=${K_${key}}")
    if(key MATCHES "_FILE$" AND NOT K_${key} STREQUAL "")
      list(APPEND depends "${K_${key}}")
    endif()
  endforeach()
  set(out "${CMAKE_BINARY_DIR}/channel/${target}.cpp")
  add_custom_command(OUTPUT "${out}"
                     COMMAND ${CMAKE_COMMAND} ${args}
                             "-DTEMPLATE=${PROJECT_SOURCE_DIR}/src/core/channel_config.cpp.in"
                             "-DOUT=${out}" -P "${PROJECT_SOURCE_DIR}/cmake/KovaChannel.cmake"
                     DEPENDS ${depends}
                     COMMENT "Writing the channel unit ${target}" VERBATIM)
  add_library(${target} STATIC "${out}")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
set(kova_channel_link
    "$<IF:$<BOOL:$<TARGET_PROPERTY:KOVA_CHANNEL_UNIT>>,$<TARGET_PROPERTY:KOVA_CHANNEL_UNIT>,kova_channel>")
