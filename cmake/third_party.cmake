# libjpeg-turbo and libpng from Debian's source packages (scripts/third-party.sh), built once per build tree
# with this build's compiler and cached: a later configure rebuilds them only when the versions, the compiler
# or the flags change. Gives the imported targets zq::jpeg and zq::png (with zlib).
if(TARGET zq::jpeg)
  return()
endif()

set(zq_tp_script ${CMAKE_SOURCE_DIR}/scripts/third-party.sh)
# The sources are shared by the build trees of one checkout: fetched once.
set(zq_tp_src ${CMAKE_SOURCE_DIR}/build/third-party-src)
set(zq_tp_work ${CMAKE_BINARY_DIR}/third-party/work)
set(zq_tp_prefix ${CMAKE_BINARY_DIR}/third-party/install)

if(WIN32)
  find_library(ZQ_ZLIB NAMES libz.a REQUIRED) # linked statically, like the C++ runtime
  find_path(ZQ_ZLIB_INCLUDE zlib.h REQUIRED)
  set(zq_tp_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
else()
  find_library(ZQ_ZLIB NAMES z REQUIRED)
  find_path(ZQ_ZLIB_INCLUDE zlib.h REQUIRED)
  set(zq_tp_args -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER})
endif()
# Native builds also get djpeg, the reference the decode tests compare with.
if(WIN32)
  set(zq_tp_djpeg 0)
else()
  set(zq_tp_djpeg 1)
endif()
# The libraries' own folders are mapped away so that a build elsewhere gives the same objects. Under the
# sanitizers they are built with ASan (and the fuzzer's coverage) but without UBSan, whose checks are ours.
set(zq_tp_flags "-ffile-prefix-map=${zq_tp_src}/= -ffile-prefix-map=${zq_tp_work}/=")
if(ZQ_FUZZ)
  string(APPEND zq_tp_flags " -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer")
elseif(ZQ_SANITIZE)
  string(APPEND zq_tp_flags " -fsanitize=address -fno-omit-frame-pointer")
endif()
list(APPEND zq_tp_args "-DCMAKE_C_FLAGS=${zq_tp_flags}" -DZLIB_LIBRARY=${ZQ_ZLIB}
     -DZLIB_INCLUDE_DIR=${ZQ_ZLIB_INCLUDE})

execute_process(COMMAND bash ${zq_tp_script} versions OUTPUT_VARIABLE zq_tp_versions
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${zq_tp_script} zq_tp_script_hash)
set(zq_tp_key "${zq_tp_versions};${zq_tp_script_hash};${zq_tp_args};djpeg=${zq_tp_djpeg}")
set(zq_tp_stamp ${zq_tp_prefix}/built-with.txt)
set(zq_tp_built "")
if(EXISTS ${zq_tp_stamp})
  file(READ ${zq_tp_stamp} zq_tp_built)
endif()
if(NOT zq_tp_built STREQUAL zq_tp_key)
  message(STATUS "Third-party: fetching and building ${zq_tp_versions}")
  execute_process(COMMAND bash ${zq_tp_script} fetch ${zq_tp_src} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ZQ_TP_DJPEG=${zq_tp_djpeg}
                          bash ${zq_tp_script} build ${zq_tp_src} ${zq_tp_work} ${zq_tp_prefix} ${zq_tp_args}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE ${zq_tp_stamp} "${zq_tp_key}")
endif()
message(STATUS "Third-party: ${zq_tp_versions} in ${zq_tp_prefix}")
set(ZQ_DJPEG ${zq_tp_prefix}/bin/djpeg CACHE INTERNAL "libjpeg-turbo's djpeg (native builds only)")

add_library(zq::zlib UNKNOWN IMPORTED GLOBAL)
set_target_properties(zq::zlib PROPERTIES IMPORTED_LOCATION ${ZQ_ZLIB} INTERFACE_INCLUDE_DIRECTORIES
                                          ${ZQ_ZLIB_INCLUDE})
add_library(zq::jpeg STATIC IMPORTED GLOBAL)
set_target_properties(zq::jpeg PROPERTIES IMPORTED_LOCATION ${zq_tp_prefix}/lib/libjpeg.a
                                          INTERFACE_INCLUDE_DIRECTORIES ${zq_tp_prefix}/include)
add_library(zq::png STATIC IMPORTED GLOBAL)
set_target_properties(zq::png PROPERTIES IMPORTED_LOCATION ${zq_tp_prefix}/lib/libpng.a
                                         INTERFACE_INCLUDE_DIRECTORIES ${zq_tp_prefix}/include
                                         INTERFACE_LINK_LIBRARIES "zq::zlib;m")
