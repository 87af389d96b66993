# The page's table of outcomes (cmake/page_outcomes.cmake): made from the
# program's lists as they are, read right from a small header, and refused
# wherever the program's lists and the page's script do not match.
#   cmake -DSOURCE=repository -DWORK=folder -P page_outcomes_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE}/cmake/page_outcomes.cmake)

set(header ${SOURCE}/src/patch/outcome.h)
set(script ${SOURCE}/src/web/page.js)
file(READ ${header} header_text)
file(READ ${script} script_text)
file(MAKE_DIRECTORY ${WORK})

function(fail what)
  message(SEND_ERROR "page_outcomes_test: ${what}")
endfunction()

# Runs the check on HEADER_TEXT and SCRIPT_TEXT written to WORK; its
# status in RESULT, what it said in SAID.
function(check_texts name header_text script_text result said)
  file(WRITE ${WORK}/${name}.h "${header_text}")
  file(WRITE ${WORK}/${name}.js "${script_text}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DHEADER=${WORK}/${name}.h -DSCRIPT=${WORK}/${name}.js
            -P ${SOURCE}/cmake/page_outcomes.cmake
    RESULT_VARIABLE status ERROR_VARIABLE error OUTPUT_QUIET)
  set(${result} "${status}" PARENT_SCOPE)
  set(${said} "${error}" PARENT_SCOPE)
endfunction()

# The program's lists and the page's script as they are.
check_texts(as_they_are "${header_text}" "${script_text}" status said)
if(NOT status EQUAL 0)
  fail("the sources as they are are refused:\n${said}")
endif()

# A small header, read as the program numbers it, in the page's names.
set(small_header [=[
enum outcome_kind {
    outcome_none = 0,        // nothing; a semicolon in a comment
    outcome_words_refused = 7, // `words` refused
};
enum outcome_flag : unsigned {
    outcome_then_vendor = 4,
};
]=])
file(WRITE ${WORK}/small.h "${small_header}")
file(WRITE ${WORK}/small.js "outcomeKind.none; outcomeKind.wordsRefused; outcomeFlag.thenVendor;")
page_outcomes(${WORK}/small.h ${WORK}/small.js table)
foreach(expected "const outcomeKind = Object.freeze({ none: 0, wordsRefused: 7 });"
                 "const outcomeFlag = Object.freeze({ thenVendor: 4 });")
  string(FIND "${table}" "${expected}" at)
  if(at LESS 0)
    fail("the small header's table lacks \"${expected}\":\n${table}")
  endif()
endforeach()

# Each change to one side that the other lacks: refused, and said why.
set(enum_end "    outcome_writes = 11,       // `value` is, or would be, written at `position`\n")
string(FIND "${header_text}" "${enum_end}" at)
if(at LESS 0)
  fail("the header's last kind is not where this test looks for it")
endif()
string(REPLACE "${enum_end}" "${enum_end}    outcome_new_kind = 12,\n" kind_added "${header_text}")
string(REPLACE "${enum_end}" "${enum_end}    outcome_new_kind,\n" kind_unnumbered "${header_text}")
string(REPLACE "${enum_end}" "${enum_end}    outcome_new_kind = 11,\n" kind_twice "${header_text}")
string(REPLACE "outcome_near_end = 7" "outcome_close_to_end = 7" kind_renamed "${header_text}")
string(REPLACE "outcome_unwritable = 8," "" flag_dropped "${header_text}")
string(REPLACE "outcomeKind.nearEnd" "outcomeKind.noPair" words_dropped "${script_text}")
# Each is handed over whole: a header's text holds semicolons, which a
# CMake list would take apart.
function(expect_refused what changed_header changed_script reason)
  string(MAKE_C_IDENTIFIER "${what}" name)
  check_texts(${name} "${changed_header}" "${changed_script}" status said)
  string(REGEX REPLACE "[ \n]+" " " said_on_a_line "${said}")
  string(FIND "${said_on_a_line}" "${reason}" at)
  if(status EQUAL 0)
    fail("${what}: not refused")
  elseif(at LESS 0)
    fail("${what}: refused without saying \"${reason}\":\n${said}")
  endif()
endfunction()
expect_refused("a kind the page has no words for" "${kind_added}" "${script_text}"
               "never names outcomeKind.newKind")
expect_refused("a kind without its number" "${kind_unnumbered}" "${script_text}"
               "is not one enumerator with its number")
expect_refused("a number given twice" "${kind_twice}" "${script_text}"
               "outcome_kind 11 is given twice")
expect_refused("a kind renamed" "${kind_renamed}" "${script_text}" "outcomeKind.closeToEnd")
expect_refused("a flag the page uses dropped" "${flag_dropped}" "${script_text}"
               "names outcomeFlag.unwritable")
expect_refused("a kind the program lacks" "${header_text}" "${script_text}\noutcomeKind.bogus;"
               "names outcomeKind.bogus")
expect_refused("a flag the program lacks" "${header_text}" "${script_text}\noutcomeFlag.bogus;"
               "names outcomeFlag.bogus")
expect_refused("a kind's words dropped" "${header_text}" "${words_dropped}"
               "never names outcomeKind.nearEnd")
