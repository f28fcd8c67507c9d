# Libraries that libkiv.so opens on first use (see deferredlib.cpp).
#
# deferred/<soname>.syms lists the functions libkiv.so calls in that
# library, one a line: "name" or "name@VERSION" (the version the linker
# would have bound, as `readelf --dyn-syms` shows it on a libkiv.so linked
# the ordinary way). For each list this writes an assembly file of entry
# points under those names, hidden inside libkiv.so, so that the link
# needs the library no more and --as-needed leaves it out of the load.
# A function used but not listed keeps the library in the load: the
# DeferredLibraries test names it.
#
# x86-64 only; elsewhere the libraries stay ordinary dependencies.

set(KIV_DEFERRED_LISTS_DIR ${CMAKE_CURRENT_LIST_DIR}/deferred)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  enable_language(ASM)
endif()

# The entry points of one library: <slot> jumps; each slot starts at a
# stub that pushes its index and calls the binder with all argument
# registers saved (six integer, rax for variadic calls, eight vector), then
# restores them and jumps on, leaving the stack as the caller made it.
function(kiv_deferred_assembly soname listfile out)
  file(STRINGS ${listfile} lines)
  string(MAKE_C_IDENTIFIER ${soname} id)
  set(entries "")
  set(stubs "")
  set(slots "")
  set(names "")
  set(versions "")
  set(strings "")
  set(index 0)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REPLACE "@" ";" parts "${line}")
    list(GET parts 0 name)
    list(LENGTH parts nparts)
    math(EXPR offset "${index} * 8")
    string(APPEND entries
      "\t.globl ${name}\n\t.hidden ${name}\n\t.type ${name}, @function\n\t.p2align 3\n"
      "${name}:\n\tjmp *.Lslots+${offset}(%rip)\n\t.size ${name}, .-${name}\n")
    # The slot of entry ${index} starts here.
    string(APPEND stubs ".Lstub${index}:\n\tpushq $${index}\n\tjmp .Lbind\n")
    string(APPEND slots "\t.quad .Lstub${index}\n")
    string(APPEND names "\t.quad .Lname${index}\n")
    string(APPEND strings ".Lname${index}:\n\t.asciz \"${name}\"\n")
    if(nparts GREATER 1)
      list(GET parts 1 version)
      string(APPEND versions "\t.quad .Lversion${index}\n")
      string(APPEND strings ".Lversion${index}:\n\t.asciz \"${version}\"\n")
    else()
      string(APPEND versions "\t.quad 0\n")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(text "/* Entry points into ${soname}, written by deferred.cmake from ${listfile}. */\n"
    "\t.text\n${entries}${stubs}"
    ".Lbind:\n"
    "\t.cfi_startproc\n"
    "\t.cfi_adjust_cfa_offset 8\n"
    "\tsubq $192, %rsp\n"
    "\t.cfi_adjust_cfa_offset 192\n"
    "\tmovq %rdi, 0(%rsp)\n\tmovq %rsi, 8(%rsp)\n\tmovq %rdx, 16(%rsp)\n\tmovq %rcx, 24(%rsp)\n"
    "\tmovq %r8, 32(%rsp)\n\tmovq %r9, 40(%rsp)\n\tmovq %rax, 48(%rsp)\n"
    "\tmovdqu %xmm0, 64(%rsp)\n\tmovdqu %xmm1, 80(%rsp)\n\tmovdqu %xmm2, 96(%rsp)\n\tmovdqu %xmm3, 112(%rsp)\n"
    "\tmovdqu %xmm4, 128(%rsp)\n\tmovdqu %xmm5, 144(%rsp)\n\tmovdqu %xmm6, 160(%rsp)\n\tmovdqu %xmm7, 176(%rsp)\n"
    "\tleaq .Llibrary(%rip), %rdi\n"
    "\tmovq 192(%rsp), %rsi\n"
    "\tcall kiv_deferredlib_bind\n"
    "\tmovq %rax, %r11\n"
    "\tmovq 0(%rsp), %rdi\n\tmovq 8(%rsp), %rsi\n\tmovq 16(%rsp), %rdx\n\tmovq 24(%rsp), %rcx\n"
    "\tmovq 32(%rsp), %r8\n\tmovq 40(%rsp), %r9\n\tmovq 48(%rsp), %rax\n"
    "\tmovdqu 64(%rsp), %xmm0\n\tmovdqu 80(%rsp), %xmm1\n\tmovdqu 96(%rsp), %xmm2\n\tmovdqu 112(%rsp), %xmm3\n"
    "\tmovdqu 128(%rsp), %xmm4\n\tmovdqu 144(%rsp), %xmm5\n\tmovdqu 160(%rsp), %xmm6\n\tmovdqu 176(%rsp), %xmm7\n"
    "\taddq $200, %rsp\n"
    "\t.cfi_adjust_cfa_offset -200\n"
    "\tjmp *%r11\n"
    "\t.cfi_endproc\n"
    "\t.section .rodata.str1.1,\"aMS\",@progbits,1\n"
    ".Lsoname:\n\t.asciz \"${soname}\"\n${strings}"
    "\t.data\n\t.p2align 3\n"
    ".Lslots:\n${slots}"
    ".Lnames:\n${names}"
    ".Lversions:\n${versions}"
    ".Llibrary:\n"
    "\t.quad .Lsoname\n\t.quad .Lnames\n\t.quad .Lversions\n\t.quad .Lslots\n\t.quad ${index}\n\t.quad 0\n"
    "\t.section .note.GNU-stack,\"\",@progbits\n")
  string(JOIN "" text ${text})
  # Rewritten only when it changes, so that a new configure relinks nothing.
  if(EXISTS ${out})
    file(READ ${out} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${out} "${text}")
endfunction()

# Links <target> (libkiv.so) with entry points for every listed library;
# the libraries themselves stay on its link line, so a function that is
# not listed still links (and keeps its library in the load).
function(kiv_deferred_libraries target)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    return()
  endif()
  file(GLOB lists CONFIGURE_DEPENDS ${KIV_DEFERRED_LISTS_DIR}/*.syms)
  foreach(listfile ${lists})
    get_filename_component(soname ${listfile} NAME)
    string(REGEX REPLACE "\\.syms$" "" soname ${soname})
    set(out ${CMAKE_BINARY_DIR}/generated/deferred/${soname}.S)
    kiv_deferred_assembly(${soname} ${listfile} ${out})
    target_sources(${target} PRIVATE ${out})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${listfile})
  endforeach()
  target_link_options(${target} PRIVATE -Wl,--as-needed)
endfunction()
