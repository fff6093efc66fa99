# Installs a build into a fresh folder and checks what the installation gives: the program runs from
# its own folder without LD_LIBRARY_PATH and uses the installed engine library, and a program built
# against the installed headers and libraries alone works with the engine and with parameter files.
# Run with cmake -P and -D: BUILD_DIR, PREFIX, BINDIR, LIBDIR, INCLUDEDIR, CXX, CXX_FLAGS (the compiler flags, one text),
# CLIENT_SOURCE.
cmake_minimum_required(VERSION 3.20)

function(run_checked what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(OUTPUT "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
run_checked("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}")

foreach(file ${BINDIR}/quilmo ${LIBDIR}/libquilmo_engine.so ${LIBDIR}/libquilmo_params_record.a
        ${INCLUDEDIR}/quilmo/engine/engine_api.h ${INCLUDEDIR}/quilmo/engine/engine_records.h
        ${INCLUDEDIR}/quilmo/engine/analysis_record.h ${INCLUDEDIR}/quilmo/engine/profile_placeholders.h
        ${INCLUDEDIR}/quilmo/params/parameter_set.h)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The program's run path leads from its own folder to the installed library, never to the build.
set(program "${PREFIX}/${BINDIR}/quilmo")
file(READ_ELF "${program}" RUNPATH runpath)
file(RELATIVE_PATH toLib "/${BINDIR}" "/${LIBDIR}")
if(NOT runpath STREQUAL "$ORIGIN/${toLib}")
  message(FATAL_ERROR "run path of the installed program: '${runpath}'")
endif()
run_checked("ldd" ldd "${program}")
if(NOT OUTPUT MATCHES "libquilmo_engine\\.so => ([^ ]+)")
  message(FATAL_ERROR "the installed program does not find the engine library:\n${OUTPUT}")
endif()
file(REAL_PATH "${CMAKE_MATCH_1}" found)
file(REAL_PATH "${PREFIX}/${LIBDIR}/libquilmo_engine.so" installed)
if(NOT found STREQUAL installed)
  message(FATAL_ERROR "the installed program loads ${found}, not ${installed}")
endif()

run_checked("quilmo -v" "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH "${program}" -v)
# (execute_process hands over CR LF as LF)
if(NOT OUTPUT MATCHES "^QUILMO Image Enhancement Engine [0-9.]+\r?\n$")
  message(FATAL_ERROR "quilmo -v printed '${OUTPUT}'")
endif()

set(client "${PREFIX}/engine_client")
separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")
run_checked("building a program against the installation" "${CXX}" ${flags} -std=c++20
            "-I${PREFIX}/${INCLUDEDIR}/quilmo" "${CLIENT_SOURCE}" -o "${client}" "-L${PREFIX}/${LIBDIR}"
            -lquilmo_engine -lquilmo_params_record "-Wl,-rpath,${PREFIX}/${LIBDIR}")
run_checked("the program built against the installation" "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH
            "${client}" "${PREFIX}/client.ini")
if(NOT OUTPUT MATCHES "^QUILMO Image Enhancement Engine [0-9.]+\n$")
  message(FATAL_ERROR "the program built against the installation printed '${OUTPUT}'")
endif()

file(REMOVE_RECURSE "${PREFIX}")
