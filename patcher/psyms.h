// The symbols the patcher model compares and sends on its hot paths, made
// once: interning a text costs a table lookup that a box made from its
// record would otherwise pay dozens of times.
#ifndef KIV_PATCHER_PSYMS_H
#define KIV_PATCHER_PSYMS_H

#include "kiv/symbol.h"

// The list is expanded by passing it a macro as X, so one row adds one symbol. The first item of a
// row is the C++ identifier, the second the text that is interned. They differ where the text
// cannot serve as an identifier: P stands for "#P", poly for "poly~", type_long for "long" and
// default_ for "default". Identifiers must be unique because they become field names, but texts
// may repeat: textfield and textfield_cls intern the same text and so hold the same pointer. Rows
// are joined by backslashes before comments are removed, so a // comment inside the list would
// swallow the rows after it.
#define KIV_PATCHER_SYMBOLS(X) \
    X(empty, "") \
    X(box, "box") \
    X(nobox, "nobox") \
    X(P, "#P") \
    X(B, "#B") \
    X(S, "#S") \
    X(N, "#N") \
    X(free, "free") \
    X(newobject, "newobject") \
    X(varname_set, "varname_set") \
    X(varname_unset, "varname_unset") \
    X(patching_rect, "patching_rect") \
    X(presentation_rect, "presentation_rect") \
    X(patching_size, "patching_size") \
    X(presentation, "presentation") \
    X(attr_modified, "attr_modified") \
    X(paint, "paint") \
    X(boxnotify, "boxnotify") \
    X(linenotify, "linenotify") \
    X(patchernotify, "patchernotify") \
    X(zorder, "zorder") \
    X(text, "text") \
    X(kivclass, "kivclass") \
    X(newobj, "newobj") \
    X(message, "message") \
    X(comment, "comment") \
    X(id, "id") \
    X(frozen, "frozen") \
    X(autofrozen, "autofrozen") \
    X(freezevalue, "freezevalue") \
    X(save, "save") \
    X(frozen_text, "frozen_text") \
    X(arguments, "arguments") \
    X(replaced_args, "replaced_args") \
    X(realclass, "realclass") \
    X(jsave, "jsave") \
    X(jspainter, "jspainter") \
    X(jspainterfile, "jspainterfile") \
    X(textfield, "textfield") \
    X(textjustification, "textjustification") \
    X(textcolor, "textcolor") \
    X(instance_attributes, "instance_attributes") \
    X(instance_attribute_objects, "instance_attribute_objects") \
    X(saved_attribute_attributes, "saved_attribute_attributes") \
    X(frozen_box_attributes, "frozen_box_attributes") \
    X(frozen_pendingattrs, "frozen_pendingattrs") \
    X(boxtextinfo, "boxtextinfo") \
    X(valueof, "valueof") \
    X(instanceattr, "instanceattr") \
    X(bogus, "bogus") \
    X(attributes, "attributes") \
    X(orderbefore, "orderbefore") \
    X(orderfront, "orderfront") \
    X(fixwidth, "fixwidth") \
    X(linecount, "linecount") \
    X(presentation_linecount, "presentation_linecount") \
    X(prototypename, "prototypename") \
    X(hint, "hint") \
    X(hidden, "hidden") \
    X(fontname, "fontname") \
    X(fontface, "fontface") \
    X(fontsize, "fontsize") \
    X(color, "color") \
    X(varname, "varname") \
    X(background, "background") \
    X(ignoreclick, "ignoreclick") \
    X(boxalpha, "boxalpha") \
    X(annotation, "annotation") \
    X(hinttrack, "hinttrack") \
    X(nextfocus, "nextfocus") \
    X(prevfocus, "prevfocus") \
    X(patching_position, "patching_position") \
    X(presentation_position, "presentation_position") \
    X(rect, "rect") \
    X(jboxflags, "jboxflags") \
    X(dictionary, "dictionary") \
    X(redraw, "redraw") \
    X(redrawcontents, "redrawcontents") \
    X(viewvisibility, "viewvisibility") \
    X(viewvisibilitychanged, "viewvisibilitychanged") \
    X(locked_bgcolor, "locked_bgcolor") \
    X(bgmode, "bgmode") \
    X(border, "border") \
    X(inletoutlet, "inletoutlet") \
    X(enablehscroll, "enablehscroll") \
    X(enablevscroll, "enablevscroll") \
    X(isediting, "isediting") \
    X(textchanged, "textchanged") \
    X(freecontainedview, "freecontainedview") \
    X(rebuildcontainedview, "rebuildcontainedview") \
    X(jboxview, "jboxview") \
    X(patcher, "patcher") \
    X(poly, "poly~") \
    X(type_long, "long") \
    X(atom, "atom") \
    X(object, "object") \
    X(symbol, "symbol") \
    X(justification, "justification") \
    X(ready, "ready") \
    X(dontsave, "dontsave") \
    X(gettextptr, "gettextptr") \
    X(textfield_cls, "textfield") \
    X(jpatcher, "jpatcher") \
    X(jbox, "jbox") \
    X(jpatchline, "jpatchline") \
    X(type, "type") \
    X(isfirstin, "isfirstin") \
    X(box1, "box1") \
    X(box2, "box2") \
    X(outletnum, "outletnum") \
    X(inletnum, "inletnum") \
    X(patchline, "patchline") \
    X(appendtodictionary, "appendtodictionary") \
    X(default_, "default") \
    X(defaultname, "defaultname") \
    X(attr_offset_array, "attr_offset_array") \
    X(attr_offset, "attr_offset") \
    X(attr_gettarget, "attr_gettarget") \
    X(attr_get, "attr_get") \
    X(get, "get") \
    X(attr_attr_save, "attr_attr_save") \
    X(save2, "save2") \
    X(saved_object_attributes, "saved_object_attributes") \
    X(frozen_object_attributes, "frozen_object_attributes") \
    X(source, "source") \
    X(destination, "destination") \
    X(midpoints, "midpoints") \
    X(appendwiretap, "appendwiretap") \
    X(disabled, "disabled") \
    X(order, "order")

// Holds one symbol pointer for each row of the list. The default member initializers run in row
// order when the record is constructed, so that one construction makes all the gensym calls.
// Afterwards a class name or dictionary key is tested by comparing pointers, which works because
// equal texts intern to the same symbol.
struct PatcherSyms {
// Turns the row X(varname, "varname") into the field t_symbol *varname = gensym("varname"). The
// macro is needed only for the expansion below and is undefined straight after it, so it does not
// reach the files that include this header.
#define KIV_PATCHER_SYMBOL_FIELD(name, text) t_symbol *name = gensym(text);
    KIV_PATCHER_SYMBOLS(KIV_PATCHER_SYMBOL_FIELD)
#undef KIV_PATCHER_SYMBOL_FIELD
};

// Made on first use (symbols are never freed, so the record stays valid).
inline const PatcherSyms &psyms()
{
    // A function-local static is constructed by the first call, and C++ makes other threads that
    // arrive meanwhile wait for it. Including this header therefore runs no gensym during static
    // initialization; the symbol table has to be usable only when psyms() is first called. Because
    // the function is inline, every source file that includes it shares this one record.
    static const PatcherSyms syms;
    return syms;
}

#endif
