# Unity batches: up to VANTOREL_UNITY_BATCH of a target's sources compiled as one
# translation unit, so that the Boost, GoogleTest and project headers and the
# coroutine and test-registration templates they share are parsed and
# instantiated once per batch instead of once per file. Measured on 2 CPUs, the
# release flavour's test sources took 194 CPU seconds in batches of 8 instead of
# 343 one by one. Names at file scope, in anonymous namespaces too, must be
# unique within a batched target; a source that keeps its own, or one heavy
# enough to build in parallel with the rest, is named SEPARATE. 1 turns
# batching off (every source on its own, as a check that each compiles alone).
set(VANTOREL_UNITY_BATCH 8 CACHE STRING "Sources of a target compiled as one translation unit (1: none)")
# Libraries in batches of twice that: their light sources share most headers and inline code, and
# a library's batches build beside the test programs. Measured on 2 CPUs (release, CPU seconds):
# vantorel_core 65 -> 55, vantorel_model 12 -> 10, vantorel_signin 5 -> 4.
set(VANTOREL_UNITY_LIBRARY_BATCH 16 CACHE STRING
  "Sources of a library compiled as one translation unit (1: none)")

# vantorel_unity(target [SEPARATE source...])
function(vantorel_unity target)
  cmake_parse_arguments(U "" "" "SEPARATE" ${ARGN})
  if(NOT VANTOREL_UNITY_BATCH GREATER 1)
    return()
  endif()
  set(batch ${VANTOREL_UNITY_BATCH})
  get_target_property(type ${target} TYPE)
  if(type MATCHES "_LIBRARY$" AND VANTOREL_UNITY_LIBRARY_BATCH GREATER batch)
    set(batch ${VANTOREL_UNITY_LIBRARY_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  if(U_SEPARATE)
    set_source_files_properties(${U_SEPARATE} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
