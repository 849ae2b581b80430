# The build's version text, fixed when the build is configured:
# "<major.minor.patch>.<yyyymmddHHMM> git_<7-digit commit> <commit date> <time> <offset>".
# The stamp is the commit's time (as its date shows it), not the build's: a
# configure of an unchanged checkout writes the same text, so nothing is
# compiled or linked again. Outside a git checkout the commit reads 0000000,
# and the stamp and date are those of SOURCE_DATE_EPOCH when set, else the
# start of 1970.
# Both libraries of one configure carry the same text: the first call fixes it.
function(quillmar_build_version out_var)
  get_property(fixed GLOBAL PROPERTY QUILLMAR_BUILD_VERSION_TEXT)
  if(fixed)
    set(${out_var} "${fixed}" PARENT_SCOPE)
    return()
  endif()
  set(commit "0000000")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    # string(TIMESTAMP) reads SOURCE_DATE_EPOCH in place of the clock.
    string(TIMESTAMP stamp "%Y%m%d%H%M" UTC)
    string(TIMESTAMP commit_date "%Y-%m-%d %H:%M:%S +0000" UTC)
  else()
    set(stamp "197001010000")
    set(commit_date "1970-01-01 00:00:00 +0000")
  endif()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%h%n%cd --abbrev=7
                            "--date=format:%Y-%m-%d %H:%M:%S %z"
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_out ERROR_QUIET RESULT_VARIABLE git_rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(git_rc EQUAL 0 AND git_out MATCHES
       "^([0-9a-f]+)\n(([0-9]+)-([0-9]+)-([0-9]+) ([0-9]+):([0-9]+):[0-9]+ [+-][0-9]+)$")
      string(SUBSTRING "${CMAKE_MATCH_1}" 0 7 commit)
      set(commit_date "${CMAKE_MATCH_2}")
      set(stamp "${CMAKE_MATCH_3}${CMAKE_MATCH_4}${CMAKE_MATCH_5}${CMAKE_MATCH_6}${CMAKE_MATCH_7}")
      # A new commit or checkout configures again, so the text follows it.
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE git_dir ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      foreach(watched HEAD logs/HEAD)
        if(EXISTS "${git_dir}/${watched}")
          set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
                       CMAKE_CONFIGURE_DEPENDS "${git_dir}/${watched}")
        endif()
      endforeach()
    endif()
  endif()
  set(text "${PROJECT_VERSION}.${stamp} git_${commit} ${commit_date}")
  set_property(GLOBAL PROPERTY QUILLMAR_BUILD_VERSION_TEXT "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
