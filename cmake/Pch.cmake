# Shared precompiled headers: the Boost (Asio, Beast, JSON), GoogleTest and Qt
# headers most translation units include are parsed once per group of targets
# whose compile flags match, instead of once per object. GCC takes a
# precompiled header only where the macros it tests (_REENTRANT,
# GTEST_HAS_PTHREAD, QT_NO_KEYWORDS, ...) and -fPIC are the same as when it was
# made, so targets are grouped by the definitions and options they get from
# their own properties and everything they link; the target of a group that
# links fewest others makes the header and the rest reuse it (REUSE_FROM). A group with too few
# objects to pay for its header, which takes longer than three plain parses of
# it, gets none. -Winvalid-pch (CMake adds it) turns a header GCC refuses into
# an error under -Werror, so a mismatch cannot silently cost the time back.
#
# A source that must not see these headers (one that defines the libraries'
# implementation, or one whose system headers clash with theirs) sets
# SKIP_PRECOMPILE_HEADERS. A target with precompiled headers of its own is left
# alone. VANTOREL_PCH=OFF builds without them (a check that every source
# includes what it uses).
option(VANTOREL_PCH "Compile through shared precompiled headers" ON)
set(VANTOREL_PCH_MIN_OBJECTS 5 CACHE STRING
  "Fewest objects a group of targets must compile to get a shared precompiled header")

set(vantorel_pch_std
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque> <exception>
  <filesystem> <functional> <future> <map> <memory> <mutex> <optional> <set> <span> <sstream>
  <stdexcept> <string> <string_view> <system_error> <thread> <utility> <variant> <vector>)
set(vantorel_pch_boost
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/bind_cancellation_slot.hpp> <boost/asio/cancellation_signal.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/connect.hpp> <boost/asio/detached.hpp> <boost/asio/dispatch.hpp>
  <boost/asio/executor_work_guard.hpp> <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp>
  <boost/asio/post.hpp> <boost/asio/redirect_error.hpp> <boost/asio/ssl/context.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp> <boost/asio/write.hpp>
  <boost/beast/core/flat_buffer.hpp> <boost/beast/core/tcp_stream.hpp> <boost/beast/http.hpp>
  <boost/beast/websocket.hpp>
  <boost/json.hpp>)
set(vantorel_pch_gtest <gtest/gtest.h>)

# vantorel_pch_closure(target out hidden_out): the targets TARGET links, directly or through
# others; HIDDEN_OUT: the names it links that are imported targets of other folders, which are
# not visible from here (GoogleTest, Qt, pkg-config's).
function(vantorel_pch_closure target out hidden_out)
  set(seen "")
  set(hidden "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    # A library linked privately ($<LINK_ONLY:...>) or under a condition gives no flags.
    if(item MATCHES "^\\$<" OR item IN_LIST seen OR item IN_LIST hidden)
      continue()
    endif()
    if(NOT TARGET ${item})
      if(item MATCHES "::")
        list(APPEND hidden ${item})
      endif()
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    list(APPEND seen ${item})
    get_target_property(libs ${item} INTERFACE_LINK_LIBRARIES)
    if(libs)
      list(APPEND queue ${libs})
    endif()
    if(item STREQUAL target)
      get_target_property(libs ${item} LINK_LIBRARIES)
      if(libs)
        list(APPEND queue ${libs})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
  set(${hidden_out} ${hidden} PARENT_SCOPE)
endfunction()

# vantorel_pch_targets(dir out): every target defined in DIR and below.
function(vantorel_pch_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    vantorel_pch_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# vantorel_pch_objects(target out): about how many C++ objects TARGET compiles (unity batches counted once).
function(vantorel_pch_objects target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(unity ${target} UNITY_BUILD)
  get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
  set(alone 0)
  set(batched 0)
  foreach(source ${sources})
    if(source MATCHES "\\.c$")
      # The headers are C++ only.
      set(${out} 0 PARENT_SCOPE)
      return()
    endif()
    if(NOT source MATCHES "\\.(cpp|cxx|cc)$")
      continue()
    endif()
    get_source_file_property(skip ${source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(unity AND NOT skip)
      math(EXPR batched "${batched} + 1")
    else()
      math(EXPR alone "${alone} + 1")
    endif()
  endforeach()
  if(batched GREATER 0)
    if(NOT batch GREATER 0)
      set(batch ${batched})
    endif()
    math(EXPR alone "${alone} + (${batched} + ${batch} - 1) / ${batch}")
  endif()
  set(${out} ${alone} PARENT_SCOPE)
endfunction()

# vantorel_pch_key(target key_out headers_out depth_out own_out): what a precompiled header for
# TARGET depends on, the headers it would hold (empty: none worth one), how many targets it links,
# and the project's own definitions it compiles with.
function(vantorel_pch_key target key_out headers_out depth_out own_out)
  vantorel_pch_closure(${target} closure hidden)
  get_target_property(defs ${target} COMPILE_DEFINITIONS)
  get_target_property(opts ${target} COMPILE_OPTIONS)
  get_target_property(dir ${target} SOURCE_DIR)
  get_directory_property(dir_defs DIRECTORY ${dir} COMPILE_DEFINITIONS)
  get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
  set(all_defs ${defs} ${dir_defs})
  set(all_opts ${opts})
  set(gtest OFF)
  set(qt "")
  foreach(item ${closure})
    get_target_property(more ${item} INTERFACE_COMPILE_DEFINITIONS)
    list(APPEND all_defs ${more})
    get_target_property(more ${item} INTERFACE_COMPILE_OPTIONS)
    list(APPEND all_opts ${more})
    get_target_property(more ${item} INTERFACE_POSITION_INDEPENDENT_CODE)
    if(more)
      set(pic ON)
    endif()
  endforeach()
  # What the hidden imported targets bring: GoogleTest its threads definition, Qt its module
  # definitions and -fPIC, a pkg-config module its CFLAGS (kept in the cache).
  set(qt_modules "")
  foreach(item ${hidden})
    if(item MATCHES "^GTest::")
      set(gtest ON)
    elseif(item MATCHES "^Qt6::(Widgets|Gui|Core|Test)$")
      list(APPEND qt_modules ${CMAKE_MATCH_1})
    elseif(item MATCHES "^(Qt6::Platform|ZLIB::ZLIB)$")
      # Qt's flags for every module; zlib has none.
    elseif(item MATCHES "^PkgConfig::(.+)$")
      list(APPEND all_opts ${${CMAKE_MATCH_1}_CFLAGS_OTHER})
    else()
      list(APPEND all_opts ${item})
    endif()
  endforeach()
  if("Widgets" IN_LIST qt_modules)
    list(APPEND qt_modules Gui)
    list(APPEND qt <QtWidgets/QtWidgets>)
  endif()
  if(qt_modules)
    list(APPEND qt_modules Core)
    list(REMOVE_DUPLICATES qt_modules)
    list(SORT qt_modules)
    list(APPEND all_defs ${qt_modules})
    set(pic ON)
  endif()
  # The project's own definitions (paths, versions) are not tested by these headers, so they do
  # not split groups; GCC still refuses a header made with one of them that a user lacks (see
  # vantorel_precompile_headers). Warnings do not change what a header compiles to.
  list(FILTER all_defs EXCLUDE REGEX "-NOTFOUND$")
  set(own ${all_defs})
  list(FILTER own INCLUDE REGEX "^(-D)?(VANTOREL_|QT_TESTCASE_)")
  list(REMOVE_DUPLICATES own)
  list(FILTER all_defs EXCLUDE REGEX "^(-D)?(VANTOREL_|QT_TESTCASE_)")
  list(FILTER all_opts EXCLUDE REGEX "^-W|-NOTFOUND$")
  # -pthread compiles as -D_REENTRANT.
  list(TRANSFORM all_opts REPLACE "^-pthread$" "-D_REENTRANT")
  list(REMOVE_DUPLICATES all_defs)
  list(REMOVE_DUPLICATES all_opts)
  list(SORT all_defs)
  list(SORT all_opts)
  set(headers "")
  if("BOOST_ASIO_SEPARATE_COMPILATION" IN_LIST all_defs)
    set(headers ${vantorel_pch_std} ${vantorel_pch_boost})
  endif()
  if(gtest)
    list(APPEND headers ${vantorel_pch_std} ${vantorel_pch_gtest})
  endif()
  if(qt AND headers)
    list(APPEND headers ${qt})
  endif()
  list(REMOVE_DUPLICATES headers)
  if(NOT pic)
    set(pic OFF)
  endif()
  set(${key_out} "${all_defs}|${all_opts}|${pic}|${headers}" PARENT_SCOPE)
  set(${headers_out} ${headers} PARENT_SCOPE)
  list(LENGTH closure depth)
  set(${depth_out} ${depth} PARENT_SCOPE)
  set(${own_out} ${own} PARENT_SCOPE)
endfunction()

# vantorel_precompile_headers(): groups every C++ target of the tree by vantorel_pch_key and gives
# each group worth it one precompiled header. Called once, after every target is defined.
#
# Within a group, a target may reuse the header of a donor when it compiles with every definition
# of the project's the donor has (GCC checks those too) and the donor does not link it (the reuse
# makes it wait for the donor). The donor is the member that serves most objects; the members it
# cannot serve form the group again.
function(vantorel_precompile_headers)
  if(NOT VANTOREL_PCH)
    return()
  endif()
  vantorel_pch_targets(${PROJECT_SOURCE_DIR} targets)
  set(keys "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(imported OR own OR reuse OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    vantorel_pch_objects(${target} objects)
    if(objects EQUAL 0)
      continue()
    endif()
    vantorel_pch_key(${target} key headers depth own)
    if(NOT headers)
      continue()
    endif()
    string(MD5 id "${key}")
    message(DEBUG "pch key ${target}: ${key}")
    if(NOT id IN_LIST keys)
      list(APPEND keys ${id})
      set(members_${id} "")
      set(headers_${id} ${headers})
    endif()
    list(APPEND members_${id} ${target})
    set(objects_${target} ${objects})
    set(own_${target} ${own})
    vantorel_pch_closure(${target} closure_${target} hidden)
  endforeach()
  foreach(id ${keys})
    set(left ${members_${id}})
    while(left)
      # The donor serving most objects, and whom it serves.
      set(best_objects -1)
      foreach(donor ${left})
        set(served ${donor})
        set(served_objects ${objects_${donor}})
        foreach(target ${left})
          if(target STREQUAL donor OR target IN_LIST closure_${donor})
            continue()
          endif()
          set(fits ON)
          foreach(def ${own_${donor}})
            if(NOT def IN_LIST own_${target})
              set(fits OFF)
            endif()
          endforeach()
          if(fits)
            list(APPEND served ${target})
            math(EXPR served_objects "${served_objects} + ${objects_${target}}")
          endif()
        endforeach()
        if(served_objects GREATER best_objects)
          set(best_objects ${served_objects})
          set(best ${served})
        endif()
      endforeach()
      list(REMOVE_ITEM left ${best})
      if(best_objects LESS VANTOREL_PCH_MIN_OBJECTS)
        continue()
      endif()
      list(POP_FRONT best donor)
      target_precompile_headers(${donor} PRIVATE ${headers_${id}})
      foreach(target ${best})
        target_precompile_headers(${target} REUSE_FROM ${donor})
      endforeach()
      message(VERBOSE "Precompiled header of ${donor}: ${best_objects} objects (${best})")
    endwhile()
  endforeach()
endfunction()
