# The page's table of what a run on one file found, made from the
# program's own lists in src/patch/outcome.h (enum outcome_kind and enum
# outcome_flag, each enumerator with its number), and checked against the
# page's script: every name the script uses must be in the lists, and
# every kind must be named in the script (each has words there), so that a
# change to one side that the other lacks fails the page's build.
#   include(page_outcomes.cmake)
#   page_outcomes(HEADER SCRIPT VARIABLE)  # the table, as JavaScript, in VARIABLE
# Run as a script, it only checks:
#   cmake -DHEADER=outcome.h -DSCRIPT=page.js -P page_outcomes.cmake
cmake_minimum_required(VERSION 3.25)

# `outcome_words_refused` as the page names it: wordsRefused.
function(page_outcome_name enumerator variable)
  string(REGEX REPLACE "^outcome_" "" name "${enumerator}")
  string(REPLACE "_" ";" parts "${name}")
  set(named "")
  foreach(part IN LISTS parts)
    if(named STREQUAL "")
      set(named "${part}")
    else()
      string(SUBSTRING "${part}" 0 1 first)
      string(SUBSTRING "${part}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND named "${first}${rest}")
    endif()
  endforeach()
  set(${variable} "${named}" PARENT_SCOPE)
endfunction()

# The names and numbers of enum outcome_LIST in the header's text, as
# "name=number" entries in VARIABLE.
function(page_outcome_list text list variable)
  string(REGEX MATCH "enum outcome_${list}[^{]*{([^}]*)}" found "${text}")
  if(NOT found)
    message(FATAL_ERROR "page_outcomes: no enum outcome_${list} in the header")
  endif()
  # A line a list item: the comments' semicolons are no separators.
  string(REPLACE ";" "," lines "${CMAKE_MATCH_1}")
  string(REPLACE "\n" ";" lines "${lines}")
  set(entries "")
  set(numbers "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^(outcome_[a-z_]+) = ([0-9]+),$")
      message(FATAL_ERROR "page_outcomes: in enum outcome_${list}, \"${line}\" is not "
                          "one enumerator with its number, as the page's table needs")
    endif()
    set(number "${CMAKE_MATCH_2}")
    page_outcome_name("${CMAKE_MATCH_1}" name)
    if(number IN_LIST numbers)
      message(FATAL_ERROR "page_outcomes: outcome_${list} ${number} is given twice")
    endif()
    list(APPEND numbers "${number}")
    list(APPEND entries "${name}=${number}")
  endforeach()
  set(${variable} "${entries}" PARENT_SCOPE)
endfunction()

function(page_outcomes header script variable)
  file(READ "${header}" text)
  file(READ "${script}" used)
  set(table "// Made from src/patch/outcome.h when the page is assembled: the kinds of\n")
  string(APPEND table "// what a run on one file found, and what else holds, as the program\n")
  string(APPEND table "// numbers them.\n")
  foreach(list kind flag)
    page_outcome_list("${text}" ${list} entries)
    set(object "outcomeKind")
    if(list STREQUAL "flag")
      set(object "outcomeFlag")
    endif()
    # What the script asks of the table: each name must be in it.
    string(REGEX MATCHALL "${object}\\.[A-Za-z]+" asked "${used}")
    list(REMOVE_DUPLICATES asked)
    set(names "")
    set(members "")
    foreach(entry IN LISTS entries)
      string(REPLACE "=" ";" pair "${entry}")
      list(GET pair 0 name)
      list(GET pair 1 number)
      list(APPEND names "${object}.${name}")
      list(APPEND members "${name}: ${number}")
      # Every kind has the page's words.
      if(list STREQUAL "kind" AND NOT "${object}.${name}" IN_LIST asked)
        message(FATAL_ERROR "page_outcomes: the page's script never names ${object}.${name} "
                            "(outcome_${list} ${number}): give it words there")
      endif()
    endforeach()
    foreach(name IN LISTS asked)
      if(NOT name IN_LIST names)
        message(FATAL_ERROR "page_outcomes: the page's script names ${name}, which "
                            "src/patch/outcome.h does not have")
      endif()
    endforeach()
    list(JOIN members ", " members)
    string(APPEND table "const ${object} = Object.freeze({ ${members} });\n")
  endforeach()
  set(${variable} "${table}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  page_outcomes("${HEADER}" "${SCRIPT}" table)
endif()
