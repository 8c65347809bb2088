# `make rolls`: the piano roll of every example into docs/roll/, as the README shows them.
#   cmake -DROLL=mus-roll -DPAGE=SECONDS -DSOURCE=tree -P rolls.cmake
file(MAKE_DIRECTORY ${SOURCE}/docs/roll)
file(GLOB pieces ${SOURCE}/examples/*.MUS)
foreach(piece ${pieces})
  get_filename_component(name ${piece} NAME_WE)
  execute_process(COMMAND ${ROLL} ${piece} --page ${PAGE} -o ${SOURCE}/docs/roll/${name}.svg
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "mus-roll could not draw ${piece}")
  endif()
endforeach()
