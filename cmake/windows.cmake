# SPDX-License-Identifier: MIT
# Everything the Windows build does differently, included by the top-level CMakeLists.txt
# after the library targets exist.
#
# corvel.dll exports exactly the two entry points, undecorated and __cdecl on both
# architectures (src/api/exports.def), and carries its C++ runtime, libgcc, winpthread and
# cJSON inside, so a host needs nothing beside the DLL but Windows' own DLLs.

if(NOT MINGW)
  message(FATAL_ERROR "corvel builds for Windows with MinGW: use cmake/windows-x86_64.cmake or "
                      "cmake/windows-i686.cmake as the toolchain file")
endif()

set_target_properties(corvel PROPERTIES PREFIX "" IMPORT_PREFIX "" LINK_DEPENDS
                                        ${PROJECT_SOURCE_DIR}/src/api/exports.def)
target_sources(corvel PRIVATE ${PROJECT_SOURCE_DIR}/src/api/exports.def)
target_link_options(corvel PRIVATE -static -Wl,--no-undefined)
# The programs (tool, tests, the C host below) are static too, so Wine runs them from the
# build tree without MinGW's DLLs on its path.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static")

# cJSON is linked in statically: without the definition its header marks every function
# dllexport (and __stdcall), and corvel.dll would export them. Its build protects the stack,
# which needs libssp.
if(TARGET cjson)
  set_property(TARGET cjson APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CJSON_HIDE_SYMBOLS)
  set_property(TARGET cjson APPEND PROPERTY INTERFACE_LINK_LIBRARIES ssp)
endif()

# A C host of the DLL, built twice: linked against the import library, and loading the DLL
# with LoadLibrary/GetProcAddress. Both must print the same.
foreach(_kind linked loaded)
  add_executable(corvel_host_${_kind} ${PROJECT_SOURCE_DIR}/tests/windows/consumer.c)
  set_target_properties(corvel_host_${_kind} PROPERTIES C_STANDARD 99)
  target_include_directories(corvel_host_${_kind} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  add_dependencies(corvel_host_${_kind} corvel)
endforeach()
target_link_libraries(corvel_host_linked PRIVATE corvel)
target_compile_definitions(corvel_host_loaded PRIVATE CORVEL_HOST_LOADS_DLL)

# The unit tests as a few shards (one Wine start each) instead of one test per case, plus a
# run whose Wine session has a decimal-comma locale.
function(corvel_windows_tests target)
  set(_shards 6)
  math(EXPR _last "${_shards} - 1")
  foreach(_i RANGE ${_last})
    add_test(NAME ${target}_shard${_i} COMMAND ${target})
    set_tests_properties(${target}_shard${_i} PROPERTIES TIMEOUT 600
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_i}")
  endforeach()
  add_test(NAME ${target}_comma_locale
           COMMAND ${target} --gtest_filter=*Locale*)
  set_tests_properties(${target}_comma_locale PROPERTIES TIMEOUT 600
    ENVIRONMENT "LC_ALL=de_DE.UTF-8")
endfunction()
