# The host tool's portable parts (no windows.h): image codecs with zlib, photo metadata, orientation, regions,
# output names and the batch pipeline. Built into zqhost and natively for the unit tests and the fuzzer.
if(NOT TARGET zq_tools_portable)
  find_package(Threads REQUIRED)
  if(WIN32)
    find_library(ZQ_ZLIB NAMES libz.a REQUIRED) # linked statically, like the C++ runtime
  else()
    find_library(ZQ_ZLIB NAMES z REQUIRED)
  endif()
  set(zq_tools_dir ${CMAKE_CURRENT_LIST_DIR})
  add_library(zq_tools_portable STATIC
    ${zq_tools_dir}/stb_impl.cpp
    ${zq_tools_dir}/image_io.cpp
    ${zq_tools_dir}/image_codec.cpp
    ${zq_tools_dir}/image_metadata.cpp
    ${zq_tools_dir}/photo.cpp
    ${zq_tools_dir}/orientation.cpp
    ${zq_tools_dir}/region.cpp
    ${zq_tools_dir}/output_names.cpp
    ${zq_tools_dir}/batch_pipeline.cpp
    ${zq_tools_dir}/apply_files.cpp)
  if(ZQ_SANITIZE OR ZQ_FUZZ)
    # stb's JPEG encoder shifts negative coefficients left, which GCC and Clang define as two's complement
    # (C++20 does too); the sanitizer would stop every JPEG test on it.
    set_source_files_properties(${zq_tools_dir}/stb_impl.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize=shift)
  endif()
  target_include_directories(zq_tools_portable PUBLIC ${zq_tools_dir})
  target_include_directories(zq_tools_portable SYSTEM PUBLIC /usr/include/stb)
  target_link_libraries(zq_tools_portable PUBLIC ${ZQ_ZLIB} Threads::Threads)
endif()
