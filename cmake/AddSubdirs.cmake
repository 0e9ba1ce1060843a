# vantorel_add_subdirs(): adds every direct subdirectory that has a CMakeLists.txt.
# Areas of the tree are owned by different people; each adds its own folder
# without editing a shared list.
function(vantorel_add_subdirs)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()
