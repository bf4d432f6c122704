# Lays the Flash emulator's self-hosted files out as Data/ruffle/. They come from npm with the
# version pinned by package-lock.json; without the registry everything else still builds, and
# the example pages then say that the emulator is missing.
#   cmake -DRUFFLE_SOURCE=<tools/ruffle> -DRUFFLE_OUT=<bin/Data/ruffle> -P CopyRuffle.cmake
set(package ${RUFFLE_SOURCE}/node_modules/@ruffle-rs/ruffle)
if(NOT EXISTS ${package}/ruffle.js)
  find_program(NPM npm)
  if(NPM)
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund --ignore-scripts
                    WORKING_DIRECTORY ${RUFFLE_SOURCE} RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  endif()
endif()
if(NOT EXISTS ${package}/ruffle.js)
  message(WARNING "Ruffle's files are not installed (npm ci in tools/ruffle): example pages will not play")
  return()
endif()
file(MAKE_DIRECTORY ${RUFFLE_OUT})
file(GLOB files ${package}/*.js ${package}/*.wasm ${package}/LICENSE*)
foreach(f IN LISTS files)
  get_filename_component(name ${f} NAME)
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${RUFFLE_OUT}/${name})
endforeach()
