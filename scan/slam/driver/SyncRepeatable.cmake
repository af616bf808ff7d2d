# Runs slam_driver twice on the same synthetic frames, registered as they are handed over
# (--sync), and fails unless both runs wrote the same poses, fused cloud and mesh, byte for
# byte. Called as: cmake -DDRIVER=<slam_driver> -DWORK=<folder> -P SyncRepeatable.cmake
# The orbit is fed three times over: each jump back to its start breaks tracking, fills the
# fusion and makes the scan resume onto what it has, the steps whose outcome used to depend
# on the threads' timing.
foreach(run 1 2)
  file(REMOVE_RECURSE ${WORK}/project${run} ${WORK}/out${run})
  execute_process(
    COMMAND ${DRIVER} ${WORK}/project${run} --frames 30 --repeat 3 --depth 320x200 --rate 0
            --sync --out ${WORK}/out${run}
    RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT code EQUAL 0 OR NOT EXISTS ${WORK}/out${run}/mesh.ply)
    message(FATAL_ERROR "run ${run} failed (${code}):\n${output}")
  endif()
  string(REGEX MATCH "codes:[^\n]*" codes "${output}")
  message(STATUS "run ${run}: ${codes}")
endforeach()
foreach(file poses.txt cloud.ply mesh.ply)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/out1/${file}
                          ${WORK}/out2/${file}
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the two runs wrote different ${file}")
  endif()
endforeach()
file(STRINGS ${WORK}/out1/poses.txt poses)
list(LENGTH poses count)
message(STATUS "both runs: the same ${count} poses, fused cloud and mesh")
