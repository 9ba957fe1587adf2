# Turns the tab-separated localisation table (one "English<TAB>Chinese" row per
# line) into a C++ array of UTF-16 literals. Run with -DINPUT=... -DOUTPUT=...
# Lines are cut out with string(FIND) instead of CMake lists, so semicolons and
# brackets in the texts survive unchanged.

file(READ "${INPUT}" content)
string(REPLACE "\r\n" "\n" content "${content}")

set(rows "")
set(count 0)
set(line_number 0)
while(NOT content STREQUAL "")
  string(FIND "${content}" "\n" newline)
  if(newline EQUAL -1)
    set(line "${content}")
    set(content "")
  else()
    string(SUBSTRING "${content}" 0 ${newline} line)
    math(EXPR rest_start "${newline} + 1")
    string(SUBSTRING "${content}" ${rest_start} -1 content)
  endif()
  math(EXPR line_number "${line_number} + 1")
  if(line STREQUAL "")
    continue()
  endif()

  string(FIND "${line}" "\t" tab)
  if(tab EQUAL -1)
    message(FATAL_ERROR "${INPUT}:${line_number}: no tab between the English and the Chinese text")
  endif()
  string(SUBSTRING "${line}" 0 ${tab} english)
  math(EXPR chinese_start "${tab} + 1")
  string(SUBSTRING "${line}" ${chinese_start} -1 chinese)
  string(FIND "${chinese}" "\t" extra_tab)
  if(NOT extra_tab EQUAL -1 OR english STREQUAL "" OR chinese STREQUAL "")
    message(FATAL_ERROR "${INPUT}:${line_number}: expected exactly two non-empty texts")
  endif()

  foreach(part english chinese)
    string(REPLACE "\\" "\\\\" ${part} "${${part}}")
    string(REPLACE "\"" "\\\"" ${part} "${${part}}")
  endforeach()
  string(APPEND rows "    {u\"${english}\", u\"${chinese}\"},\n")
  math(EXPR count "${count} + 1")
endwhile()

file(WRITE "${OUTPUT}.tmp"
"// Generated from l10n_table.tsv at build time. Do not edit.\n"
"#include \"Support/L10nTable.h\"\n\n"
"namespace tamsel::app {\n\n"
"const L10nPair kL10nPairs[] = {\n"
"${rows}"
"};\n\n"
"const std::size_t kL10nPairCount = ${count};\n\n"
"}  // namespace tamsel::app\n")
# Only touch the output when it changed, so an unchanged table rebuilds nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
