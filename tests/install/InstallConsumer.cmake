# Installs the build into a fresh prefix, makes a small Korvid file with the
# installed tools, and builds a consumer of the installed library twice:
# with find_package(Korvid) and with pkg-config. Both must print the size.
#   cmake -DBUILD_DIR=.. -DWORK_DIR=.. -DCONSUMER_DIR=.. -DCXX=.. [-DSANITIZE_FLAGS=..]
#         -P InstallConsumer.cmake
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR CXX)
  if(NOT ${var})
    message(FATAL_ERROR "InstallConsumer: set ${var}")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB library ${prefix}/lib*/libkorvid.so.*.*.*)
file(GLOB soname_link ${prefix}/lib*/libkorvid.so.[0-9])
if(NOT library OR NOT soname_link)
  message(FATAL_ERROR "no versioned libkorvid.so under ${prefix}")
endif()
get_filename_component(libdir ${library} DIRECTORY)
foreach(file ${prefix}/include/korvid/korvid/KorvidImageReader.h ${libdir}/pkgconfig/korvid.pc
        ${libdir}/cmake/Korvid/KorvidConfig.cmake ${prefix}/bin/kvencode
        ${libdir}/gdalplugins/gdal_Korvid.so)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed tools run from the prefix alone.
run(${prefix}/bin/kvsample --size 96 ${WORK_DIR}/in.bip)
run(${prefix}/bin/kvencode --quiet --levels 2 --block 16 ${WORK_DIR}/in.bip ${WORK_DIR}/in.kv4)

separate_arguments(flags UNIX_COMMAND "${SANITIZE_FLAGS}")

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer ${WORK_DIR}/in.kv4)
if(NOT run_output STREQUAL "96 x 96\n")
  message(FATAL_ERROR "find_package consumer printed '${run_output}'")
endif()

set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(pkg-config --cflags --libs korvid)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run(${CXX} ${flags} ${CONSUMER_DIR}/main.cpp -o ${WORK_DIR}/pc-consumer ${pc_flags})
set(ENV{LD_LIBRARY_PATH} ${libdir})
run(${WORK_DIR}/pc-consumer ${WORK_DIR}/in.kv4)
if(NOT run_output STREQUAL "96 x 96\n")
  message(FATAL_ERROR "pkg-config consumer printed '${run_output}'")
endif()
message(STATUS "InstallConsumer: both consumers read ${WORK_DIR}/in.kv4")
