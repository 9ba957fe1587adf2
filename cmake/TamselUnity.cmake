# Unity builds. Every source of a large target pays a fixed cost before its
# own code: loading the precompiled header (some 3 CPU s for the widgets'),
# then parsing the headers it does not hold. Joining a few sources into one
# translation unit pays it once per batch. Batches stay small, so a build on
# two cores still has many units to share out and no unit grows large in
# memory. A source joined with others can lean on their includes;
# -DTAMSEL_UNITY=OFF builds every source alone and finds those.
option(TAMSEL_UNITY "Compile the large targets' sources a few to a translation unit" ON)
set(TAMSEL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources joined into one translation unit by a unity build")

# tamsel_unity(<target>): the target's sources joined in batches. A source
# that cannot share a unit (names clash or leak) is set apart in its own
# directory's CMakeLists.txt with SKIP_UNITY_BUILD_INCLUSION and the reason.
function(tamsel_unity target)
  if(TAMSEL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                                UNITY_BUILD_BATCH_SIZE ${TAMSEL_UNITY_BATCH_SIZE})
  endif()
endfunction()
