# find_package(Ember) reads this file: it provides the imported executable
# Ember::ember and the function ember_add_program.
include(${CMAKE_CURRENT_LIST_DIR}/EmberTargets.cmake)

# ember_add_program(target source.pas [INCLUDE_DIRS dir...] [DEFINES NAME[=value]...]
#                   [OPTIONS option...] [HEX file])
#
# Compiles source.pas into an Intel HEX file, by default NAME.hex in the
# current binary folder, as part of the target, which is built with ALL. The
# compiler writes make dependencies with -M, so the HEX file is rebuilt when
# the source or any file it includes changes. INCLUDE_DIRS become -I options,
# DEFINES -D options; OPTIONS are handed to ember as they are (such as -j 1).
function(ember_add_program target source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "HEX" "INCLUDE_DIRS;DEFINES;OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ember_add_program: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(src "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(arg_HEX)
    get_filename_component(hex "${arg_HEX}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  else()
    get_filename_component(name "${source}" NAME_WE)
    set(hex "${CMAKE_CURRENT_BINARY_DIR}/${name}.hex")
  endif()
  # Absolute paths throughout, so the dependency file means the same to
  # every generator.
  set(options ${arg_OPTIONS})
  foreach(dir IN LISTS arg_INCLUDE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options -I "${dir}")
  endforeach()
  foreach(define IN LISTS arg_DEFINES)
    list(APPEND options -D "${define}")
  endforeach()
  add_custom_command(
    OUTPUT "${hex}"
    # After reported errors ember exits with status 1 and leaves no HEX
    # file, so the build fails.
    COMMAND Ember::ember ${options} -H "${hex}" -M "${hex}.d" "${src}"
    DEPENDS "${src}" Ember::ember
    DEPFILE "${hex}.d"
    COMMENT "Compiling ${source} with ember"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${hex}")
  set_target_properties(${target} PROPERTIES EMBER_HEX_FILE "${hex}")
endfunction()
