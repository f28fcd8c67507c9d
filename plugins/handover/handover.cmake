# The hand-over list as code: the table the program hands to the older
# plug-in framework, and a recording stand-in of that framework for the
# tests. Both are written while CMake configures, from the list of names
# (handover_names.txt, fixed order) and the names not built yet
# (handover_unbuilt.txt); editing either file makes CMake write them again.
#
#   kiv_handover_table(<output.cpp>)      the program's table: every name
#                                          not marked unbuilt, with its address
#   kiv_handover_framework(<output.c>)    a framework with a setter for every
#                                          name, recording each call

set(KIV_HANDOVER_NAMES ${CMAKE_CURRENT_LIST_DIR}/handover_names.txt)
set(KIV_HANDOVER_UNBUILT ${CMAKE_CURRENT_LIST_DIR}/handover_unbuilt.txt)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${KIV_HANDOVER_NAMES} ${KIV_HANDOVER_UNBUILT} ${CMAKE_CURRENT_LIST_FILE})

# Sets, in the caller's scope, KIV_HANDOVER_FAMILY_COUNT, and for each
# family n (1-based) KIV_HANDOVER_LINK_<n> and KIV_HANDOVER_NAMES_<n> (its
# names in order), and KIV_HANDOVER_UNBUILT_<name> for each unbuilt name.
macro(kiv_handover_read)
  file(STRINGS ${KIV_HANDOVER_UNBUILT} _unbuilt_lines)
  foreach(_line IN LISTS _unbuilt_lines)
    if(_line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      set(KIV_HANDOVER_UNBUILT_${_line} TRUE)
    endif()
  endforeach()
  file(STRINGS ${KIV_HANDOVER_NAMES} _name_lines)
  set(KIV_HANDOVER_FAMILY_COUNT 0)
  foreach(_line IN LISTS _name_lines)
    if(_line MATCHES "^family ([0-9]+) ([A-Za-z0-9_]+)$")
      math(EXPR KIV_HANDOVER_FAMILY_COUNT "${KIV_HANDOVER_FAMILY_COUNT} + 1")
      set(KIV_HANDOVER_LINK_${KIV_HANDOVER_FAMILY_COUNT} ${CMAKE_MATCH_2})
      set(KIV_HANDOVER_NAMES_${KIV_HANDOVER_FAMILY_COUNT} "")
    elseif(_line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      list(APPEND KIV_HANDOVER_NAMES_${KIV_HANDOVER_FAMILY_COUNT} ${_line})
    endif()
  endforeach()
endmacro()

function(kiv_handover_table output)
  kiv_handover_read()
  set(decls "")
  set(tables "")
  set(families "")
  foreach(n RANGE 1 ${KIV_HANDOVER_FAMILY_COUNT})
    set(rows "")
    set(count 0)
    foreach(name IN LISTS KIV_HANDOVER_NAMES_${n})
      if(NOT KIV_HANDOVER_UNBUILT_${name})
        string(APPEND decls "void ${name}(void);\n")
        string(APPEND rows "    {\"${name}\", ${name}},\n")
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
    if(count EQUAL 0)
      string(APPEND rows "    {nullptr, nullptr},\n")
    endif()
    string(APPEND tables "// ${KIV_HANDOVER_LINK_${n}}\nconst machoglue_name family${n}[] = {\n${rows}};\n\n")
    string(APPEND families "    {family${n}, ${count}},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} @ONLY CONTENT "// Written by plugins/handover/handover.cmake from the hand-over list: do
// not edit. Each function is declared by its bare name (no interface header
// is included), which is all that taking its address needs.
#include \"plugins/handover_table.h\"

extern \"C\" {
${decls}}

namespace {

${tables}}  // namespace

extern const machoglue_family kiv_handover_table[kMachoglueFamilies] = {
${families}};
")
endfunction()

function(kiv_handover_framework output)
  kiv_handover_read()
  set(setters "")
  set(total 0)
  foreach(n RANGE 1 ${KIV_HANDOVER_FAMILY_COUNT})
    foreach(name IN LISTS KIV_HANDOVER_NAMES_${n})
      string(APPEND setters "void fset_${name}(void *fn) { record(\"${name}\", fn); }\n")
      math(EXPR total "${total} + 1")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${output} @ONLY CONTENT "/* Written by plugins/handover/handover.cmake from the hand-over list: do
 * not edit. A stand-in for the older plug-in framework: \"abi_set\" and a
 * setter for each of the ${total} names, each recording its call in order
 * (more calls than names are recorded too, so a name handed over twice
 * shows). */
#include <stddef.h>
#include <stdint.h>

typedef struct {
    const char *name;
    void *fn;
} fakeframework_call;

static fakeframework_call calls[2 * ${total} + 2];
static size_t count;

static void record(const char *name, void *fn)
{
    if (count < sizeof calls / sizeof calls[0]) {
        calls[count].name = name;
        calls[count].fn = fn;
    }
    ++count;
}

void abi_set(int version) { record(\"abi_set\", (void *)(intptr_t)version); }

${setters}
/* The calls received so far, in order; their number. */
size_t fakeframework_calls(const fakeframework_call **out)
{
    *out = calls;
    return count;
}
")
endfunction()
